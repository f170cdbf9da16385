// render_frame: the demo's frame, from the synthesizer playing in this
// process. Apart from render_frame.cpp so that a front end whose synthesizer
// plays elsewhere (the web page) draws without linking it.
#include "synth.h"
#include "visuals.h"

int render_frame(int32_t ms) {
    // What the mixer has just produced is still waiting to be heard. In 64
    // bits, so that a counter past 2^31 (13.5 hours of sound) reads as the
    // opening instead of overflowing.
    return render_frame_at(ms, (int64_t)synth_frames_mixed() - POSITION_LAG_FRAMES, last_audio_buffer());
}
