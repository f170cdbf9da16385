// synth.wasm's entry points: the synthesizer alone, for the page's
// AudioWorklet (synth_worklet.js), which mixes one device buffer at a time as
// the native device asks for them and hands the browser 128 frames at a time.
//
//     synth_start()              the song from the beginning; false if it
//                                cannot be played
//     synth_run_up(ms)           mixes silently the device buffers a device
//                                one buffer ahead of that moment of the song
//                                would have mixed, all but the last
//     synth_run_up_part(ms, n)   the same in steps of at most n device
//                                buffers; true once all are mixed
//     synth_mix()                mixes the next device buffer; returns it:
//                                AUDIO_VALUES samples, host order, left first
//     synth_frames()             the frames mixed so far (sample_counter)
//     synth_buffer_frames()      the frames of a device buffer
#include "synth.h"
#include "visuals.h"
#include "web.h"

static int16_t device_buffer[AUDIO_VALUES];

// A fresh module for every play: the embedded song is parsed once.
WEB_EXPORT int32_t synth_start() { return synth_start_song(embedded_song) == 0; }

WEB_EXPORT int32_t synth_run_up_part(int32_t ms, int32_t buffers) {
    // One buffer short of what a device a buffer ahead of the moment has
    // mixed: a play hands the browser that last buffer first, and a held
    // frame mixes it for the picture.
    int64_t all = (buffers_mixed_at(ms, 1000) - 1) * AUDIO_FRAMES;
    int64_t step = synth_frames_mixed() + (int64_t)buffers * AUDIO_FRAMES;
    mix_silently_to(step < all ? step : all);
    return synth_frames_mixed() >= all;
}

WEB_EXPORT void synth_run_up(int32_t ms) { synth_run_up_part(ms, INT32_MAX); }

WEB_EXPORT const int16_t *synth_mix() {
    web_audio_callback(nullptr, (uint8_t *)device_buffer, (int)sizeof device_buffer);
    return device_buffer;
}

WEB_EXPORT int32_t synth_frames() { return synth_frames_mixed(); }

WEB_EXPORT int32_t synth_buffer_frames() { return AUDIO_FRAMES; }
