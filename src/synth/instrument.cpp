// Placeholder until instrument rendering lands.
#include "synth.h"
void instrument_render(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
