// visuals.h - the Orvanta renderer.
//
// The shell creates the glow texture once, right after the OpenGL video mode
// is set, then calls render_frame with the milliseconds since the start time
// on every pass of its frame loop:
//
//     create_feedback_texture();
//     ...
//     if (render_frame(ms)) SDL_GL_SwapBuffers();
//
// Scene changes follow the song position; motion inside a scene follows `ms`.
// render_frame takes the position and the sound from the synthesizer playing
// in this process; a caller that has them from elsewhere (the web page, whose
// synthesizer plays in another thread's module, the tools, the benchmarks
// and the tests) hands them to render_frame_at instead. OpenGL 1.x fixed
// function, immediate mode, on the main thread only. The renderer relies on OpenGL's initial
// state for everything it does not set itself.
//
// Words used here and in the code:
//   audio frame  one stereo pair of samples (synth.h); the song position is
//                counted in them.
//   drawn frame  one pass of render_frame that draws (it returns 1): at most
//                one every FRAME_INTERVAL_MS. "frame" in this module means a
//                drawn frame unless it says audio frame.
//   picture      what the display shows at a moment: the last drawn frame.
//                A moment at which no frame is due shows the picture before.
//   song row     SONG_ROW_FRAMES audio frames: the song's row, as the
//                renderer counts it (it never reads the parser's row_length).
//   block8, block16  the song position in units of 8 and 16 song rows; a
//                block16 (1.92 s) is one bar, the unit the scenes start on.
//   scene        one row of the timeline (data/timeline.cpp): the layers
//                drawn, their spin and tint, and the glow, from a block16 on.
//   layer        one of the four things a scene draws (scope, half-plane,
//                rings, portrait); the glow goes over every frame.
#pragma once

#include "synth.h"

#include <stdint.h>

enum {
    DISPLAY_WIDTH = 640,  // the OpenGL display, in pixels; the glow copies all of it
    DISPLAY_HEIGHT = 480,
    FRAME_INTERVAL_MS = 9,  // a frame is due this long after the last drawn one: at most ~111 a second
    // The song position lags the mixer's frame count by one device buffer:
    // what the mixer has just produced is still waiting to be heard.
    POSITION_LAG_FRAMES = AUDIO_FRAMES,
    // Frames per song row at the embedded song's 125 bpm. The renderer keeps
    // its own row length: the scenes are timed for this song, whatever is parsed.
    SONG_ROW_FRAMES = 5292,
    // The demo ends on the first frame drawn once the song position reaches
    // this row, that is once the mixer has produced DEMO_END_FRAME frames.
    DEMO_END_ROW = 1184,
    DEMO_END_FRAME = POSITION_LAG_FRAMES + DEMO_END_ROW * SONG_ROW_FRAMES,
    // The whole device buffers the demo plays up to its end point: the first
    // that brings the mixer to DEMO_END_FRAME is the last.
    DEMO_DEVICE_BUFFERS = (DEMO_END_FRAME + AUDIO_FRAMES - 1) / AUDIO_FRAMES,
};

// The device buffers the mixer has produced when the song position is at the
// moment num/den seconds: the fewest whose frames reach num/den x
// AUDIO_SAMPLE_RATE + POSITION_LAG_FRAMES, as for a device one buffer ahead
// of the listener since the start. A run that starts at a moment mixes them
// first (mix_silently); the capture follows every moment this way.
inline int64_t buffers_mixed_at(int64_t num, int64_t den) {
    int64_t frames_times_den = num * AUDIO_SAMPLE_RATE + (int64_t)POSITION_LAG_FRAMES * den;
    int64_t buffer = (int64_t)AUDIO_FRAMES * den;
    return frames_times_den >= 0 ? (frames_times_den + buffer - 1) / buffer : -(-frames_times_den / buffer);
}

// Nonzero ends the frame loop. The shell raises it on a key or mouse-button
// press; render_frame raises it once the song has reached its end point.
extern uint8_t quit_requested;

// Makes the glow texture (name 1, 1024x512). Needs a current OpenGL context.
void create_feedback_texture();

// A new play from the start of the pacing: the next frame is due at `ms` 9
// as at the first play, and quit_requested is down. For a front end that
// plays again, and for benchmarks that draw one moment over and over.
void visuals_restart();

// The pacing rule: a frame is due at `ms` once FRAME_INTERVAL_MS have passed
// since the last drawn one, at `last_ms`. An offline capture plans by it.
inline bool frame_due(int64_t last_ms, int64_t ms) { return ms >= last_ms + FRAME_INTERVAL_MS; }

// Draws the frame that is due at `ms` (frame_due) and returns 1, or returns 0
// without any OpenGL call when it is not. `frame_heard` is the song position:
// the audio frames of the song that have reached the listener (negative: none
// yet). `samples` is the sound heard from there on, AUDIO_VALUES values in
// host order, left first, or null while there is none (the scope and the
// rings then draw nothing).
// After a 1 the caller presents the back buffer.
int render_frame_at(int32_t ms, int64_t frame_heard, const int16_t *samples);

// The demo's frame: render_frame_at with the song position one device buffer
// behind the mixer (synth_frames_mixed() - POSITION_LAG_FRAMES) and the
// sound of last_audio_buffer().
int render_frame(int32_t ms);
