// A run that starts later in the song: the mixer first runs unheard from the
// song's start, since echoes, slides and notes still sounding make every
// frame depend on all the frames before it.
#include "synth.h"

void mix_silently_to(int64_t frame) {
    static int16_t unheard[AUDIO_VALUES];
    for (int64_t at = synth_frames_mixed(); at < frame;) {
        int32_t count = frame - at < AUDIO_FRAMES ? (int32_t)(frame - at) : AUDIO_FRAMES;
        audio_callback(nullptr, (uint8_t *)unheard, count * 4);  // 4 bytes a stereo frame
        at += count;
    }
}
