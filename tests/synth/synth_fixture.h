// Starting the synthesizer afresh inside one test process.
#pragma once

#include "synth.h"

#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

// synth_init as the demo runs it.
inline void fresh_synth() { synth_init(AUDIO_SAMPLE_RATE); }

// A fresh start, then the song parsed from a private copy of `text`, with
// instruments of at most `longest` samples. Returns song_parse's result.
inline int fresh_song(const std::string &text, int32_t longest = SYNTH_MAX_INSTRUMENT_SAMPLES) {
    fresh_synth();
    static std::vector<char> copy;  // the parser changes its text
    copy.assign(text.begin(), text.end());
    copy.push_back('\0');
    return song_parse(copy.data(), longest);
}

// The mixer's clock moved to `frames`, all else as it stands: through the
// mixer's own moment, as a player puts its loop point back.
inline void move_mixer_clock(int32_t frames) {
    MixerMoment moment = {};  // no echo copies: the echoes stay as they are
    mixer_moment_take(&moment);
    moment.frames_mixed = frames;
    mixer_moment_restore(&moment);
}

// The text of a file under tests/synth/songs.
std::string song_file(const char *name);

// mix_frames in calls of `call` frames, returned in host byte order.
std::vector<int16_t> mix_in_calls(int32_t frames, int32_t call);

// The plain frame-by-frame reading of the mixer over `frames` frames.
std::vector<int16_t> mix_plainly(int32_t frames);
