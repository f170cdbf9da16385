// mix_host.h - the synthesizer's output as a tool measures it: mixed in
// device-sized calls through audio_callback, exactly as the demo plays it,
// and turned from the device's big-endian samples into host order.
#pragma once

#include <stdint.h>

// Mixes `frames` frames of the started song into `out` (2 * frames values,
// left first, host order).
void mix_host(int16_t *out, int32_t frames);
