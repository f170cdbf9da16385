// bench_scenes.h - what the renderer's benchmarks share: a moment in the
// middle of every scene of the timeline, and real sound to draw.
#pragma once

#include "scenes.h"
#include "synth.h"
#include "visuals.h"

#include <stdint.h>

struct SceneMoment {
    int32_t frame_heard;  // the song position
    int32_t ms;           // the wall-clock ms at which a viewer sees it, as in the demo
};

// Row `row` of the timeline (0..19), halfway to the next row; the last shown
// row lasts until the end of the demo.
inline SceneMoment scene_moment(int row) {
    const int32_t frames_per_block16 = 16 * SONG_ROW_FRAMES;
    int32_t first = timeline[row].start;
    int32_t next = row + 1 < TIMELINE_ROWS - 1 ? timeline[row + 1].start : DEMO_END_ROW / 16;
    int32_t heard = (first + next) * frames_per_block16 / 2;
    return {heard, (int32_t)((int64_t)(heard + POSITION_LAG_FRAMES) * 1000 / AUDIO_SAMPLE_RATE)};
}

// The sound the scenes are drawn with: start_sound's, or null before it.
inline const int16_t *bench_sound;

// Plays the embedded song for a few device buffers through the real
// synthesizer, so that bench_sound has samples to show. False when it still
// has none.
inline bool start_sound() {
    static bool started, ok;
    if (started) return ok;
    started = true;
    synth_start_song(embedded_song);
    static int16_t device[AUDIO_VALUES];
    for (int i = 0; i < 40; i++) audio_callback(nullptr, (uint8_t *)device, sizeof device);
    bench_sound = last_audio_buffer();
    ok = bench_sound != nullptr;
    return ok;
}
