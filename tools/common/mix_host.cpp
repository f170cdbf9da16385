/*
 * Fills the buffer chunk by chunk through audio_callback, then turns each written sample from
 * big-endian into host order.
 */
#include "mix_host.h"

#include "big_endian.h"
#include "synth.h"

void mix_host(int16_t *out, int32_t frames) {
    for (int32_t done = 0; done < frames;) {
        int32_t count = frames - done < AUDIO_FRAMES ? frames - done : AUDIO_FRAMES;
        int16_t *samples = out + 2 * done;
        // Size in bytes: two channels of int16 per frame.
        audio_callback(nullptr, (uint8_t *)samples, count * 2 * (int)sizeof(int16_t));
        for (int32_t k = 0; k < 2 * count; k++) samples[k] = big_endian(samples[k]);
        done += count;
    }
}
