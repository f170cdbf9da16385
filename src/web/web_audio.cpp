// The synthesizer's device buffers in the byte order the browser's side reads.
#include "web.h"

#include "synth.h"

#include <string.h>

void web_audio_callback(void *userdata, uint8_t *stream, int len) {
    audio_callback(userdata, stream, len);
    int32_t values = len / 2;
    for (int32_t i = 0; i < values; i++) {
        // Most significant byte first, whatever the host's order.
        int16_t sample = (int16_t)(stream[2 * i] << 8 | stream[2 * i + 1]);
        memcpy(stream + 2 * i, &sample, sizeof sample);
    }
}
