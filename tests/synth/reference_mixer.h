// A plain frame-by-frame reading of the sequencer and mixer, kept apart from
// the real one: one frame at a time, every remainder taken afresh, every
// channel mixed in turn. Tests compare the real mixer with it sample for
// sample. It trusts the song to be well formed.
#pragma once

#include "synth.h"

// Mixes `frames` frames from the global synthesizer state into `out` as
// host-order samples (left, right), advancing sample_counter like mix_frames.
void reference_mix(int16_t *out, int frames);
