// Placeholder until the mixer lands.
#include "synth.h"
#include <string.h>
void mix_frames(int16_t *out, int frames) {
    if (frames <= 0) return;
    memset(out, 0, sizeof(int16_t) * 2 * frames);
    synth.sample_counter.fetch_add(frames, std::memory_order_relaxed);
}
void audio_callback(void *, uint8_t *stream, int len) { mix_frames((int16_t *)stream, len / 4); }
const int16_t *last_audio_buffer() { return nullptr; }
