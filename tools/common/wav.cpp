// WAV header and sample order for the tools.
#include "wav.h"

#include "big_endian.h"

#include <string.h>

static void put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

static void put_le16(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

void wav_header(uint8_t *h, int32_t frames) {
    uint32_t data_bytes = (uint32_t)frames * WAV_FRAME_BYTES;
    memcpy(h, "RIFF", 4);
    put_le32(h + 4, 36 + data_bytes);
    memcpy(h + 8, "WAVEfmt ", 8);
    put_le32(h + 16, 16);  // the PCM format block's size
    put_le16(h + 20, 1);   // PCM
    put_le16(h + 22, 2);   // channels
    put_le32(h + 24, WAV_SAMPLE_RATE);
    put_le32(h + 28, WAV_SAMPLE_RATE * WAV_FRAME_BYTES);
    put_le16(h + 32, WAV_FRAME_BYTES);
    put_le16(h + 34, 16);  // bits per sample
    memcpy(h + 36, "data", 4);
    put_le32(h + 40, data_bytes);
}

void wav_from_device(uint8_t *wav, const int16_t *device, int32_t frames) {
    for (int32_t i = 0; i < 2 * frames; i++) put_le16(wav + 2 * i, (uint16_t)big_endian(device[i]));
}
