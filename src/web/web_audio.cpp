// The audio device as emscripten's SDL offers it, and the recording of the
// first seconds that the page hands to its tests.
#include "web.h"

#include "synth.h"

#include <string.h>

enum {
    // Whole device buffers: 130 of 1024 frames, just over 3 seconds.
    RECORD_FRAMES = 130 * AUDIO_FRAMES,
};

static int16_t recording[2 * RECORD_FRAMES];
static int32_t recorded_frames;

void web_audio_restart() { recorded_frames = 0; }

void web_audio_callback(void *userdata, uint8_t *stream, int len) {
    audio_callback(userdata, stream, len);
    int32_t values = len / 2;
    for (int32_t i = 0; i < values; i++) {
        // Most significant byte first, whatever the host's order.
        int16_t sample = (int16_t)(stream[2 * i] << 8 | stream[2 * i + 1]);
        memcpy(stream + 2 * i, &sample, sizeof sample);
    }
    int32_t frames = len / 4;
    if (frames > RECORD_FRAMES - recorded_frames) frames = RECORD_FRAMES - recorded_frames;
    if (frames <= 0) return;
    memcpy(recording + 2 * recorded_frames, stream, (size_t)frames * 4);
    recorded_frames += frames;
}

const int16_t *web_recorded_samples() { return recording; }
int32_t web_recorded_frames() { return recorded_frames; }
