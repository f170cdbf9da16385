// plan.h - the capture's clock: which sound each picture follows, which
// pictures the renderer draws, and where the demo ends.
//
// A picture stands at a moment t, in seconds, held as an exact fraction
// (video frame k at N frames per second is k/N; a --at moment in whole
// milliseconds is ms/1000). Before the picture at t is drawn, the mixer has
// run whole device calls until it has produced t x AUDIO_SAMPLE_RATE +
// POSITION_LAG_FRAMES frames, as a device one buffer ahead of the listener
// would; render_frame is then given floor(1000 t) milliseconds.
//
// The plan is worked out before anything is drawn, so that a span can start
// in the middle of the demo exactly as a full run would reach it; the capture
// then checks every picture the renderer draws (or not) and the frame at
// which it ends the demo against the plan.
#pragma once

#include "synth.h"
#include "visuals.h"

#include <stdint.h>

// The renderer ends the demo on the first picture drawn once the mixer has
// produced DEMO_END_FRAME frames; a picture is due FRAME_INTERVAL_MS after
// the last one drawn.
enum {
    CAPTURE_SAMPLE_RATE = AUDIO_SAMPLE_RATE,
    DEVICE_FRAMES = AUDIO_FRAMES,  // frames per audio device call
    MAX_FPS = 240,
};

struct Moment {
    int64_t num;  // t = num / den seconds
    int64_t den;
};

inline Moment video_moment(int32_t frame, int32_t fps) { return Moment{frame, fps}; }
inline Moment ms_moment(int32_t ms) { return Moment{ms, 1000}; }

// A moment as the command line gives it: seconds, "row:N" or "bar:N" as
// every tool takes them (position.h), rows of the embedded song's
// SONG_ROW_FRAMES; or frame F at R frames a second, "F@R", R from 1 to
// MAX_FPS. Moments past MAX_MOMENT_SECONDS, all long after the demo's end,
// are held there. False for anything else.
enum { MAX_MOMENT_SECONDS = 1000 };
bool parse_moment(const char *text, Moment *t);

// -1, 0 or 1 as a is before, at or after b. Exact for moments up to 10^9
// seconds whose denominators multiply to under 2^63.
int32_t moment_compare(Moment a, Moment b);

// floor(1000 t): what render_frame is given.
int32_t moment_ms(Moment t);

// The device calls mixed before the picture at t: the fewest whose frames
// reach t x AUDIO_SAMPLE_RATE + POSITION_LAG_FRAMES.
int32_t moment_calls(Moment t);

// floor(AUDIO_SAMPLE_RATE t): the first audio frame heard at t or later, where a WAV
// that starts at t begins.
int64_t moment_audio_frame(Moment t);

// render_frame's pacing (frame_due), replayed: true when a picture is due at
// `ms`, and then `last_ms` becomes `ms`. `last_ms` starts at 0, as the
// renderer's does.
bool pacing_due(int32_t *last_ms, int32_t ms);

// A video span at `fps` frames per second: frames first .. end - 1.
struct VideoPlan {
    int32_t fps;
    int32_t first;
    int32_t end;
    // The frame at which the demo ends (the renderer raises quit_requested
    // there and the picture is still shown). end is at most demo_last + 1.
    int32_t demo_last;
    // The last frame drawn before `first`, or -1 when none is. The capture
    // draws it first, unseen: render_frame then finds its pacing as a full
    // run leaves it, and a first frame that is not due repeats that picture
    // as it would in a full run.
    int32_t primer;
};

// Plans frames from the first at or after `from` up to, not including, the
// first at or after `to` (to.den 0: to the demo's end). Fails when the span
// holds no frame or starts after the demo's end.
enum PlanResult { PLAN_OK, PLAN_EMPTY, PLAN_AFTER_END };
PlanResult plan_video(int32_t fps, Moment from, Moment to, VideoPlan *plan);

// The first whole millisecond at which the mixer has reached the demo's
// end: a --at moment later than this is after the end of the demo.
int32_t demo_end_moment_ms();
