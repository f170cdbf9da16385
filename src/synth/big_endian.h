// big_endian.h - the audio device's byte order, for the synthesizer, the
// tools and the tests alike.
#pragma once

#include <stdint.h>

// The device takes signed 16-bit samples most significant byte first. The
// swap is its own inverse: the same call turns a host sample into a device
// one and a device sample (as mix_frames and audio_callback write them) back
// into a host one.
static inline int16_t big_endian(int16_t s) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return (int16_t)__builtin_bswap16((uint16_t)s);
#else
    return s;
#endif
}
