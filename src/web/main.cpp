// orvanta.wasm's entry points: the renderer and the shell's event drain for
// the page (index.html), which runs the frame loop on requestAnimationFrame.
//
// The synthesizer plays in the page's AudioWorklet (synth.wasm), so this
// module has none: before every pass the page stores the device buffer of
// samples from the song frame being heard on, and hands that frame to
// web_frame, which draws through render_frame_at.
//
// Keys, clicks and taps on the page reach the drain as SDL events, through
// the SDL_PollEvent below: the drain and render_frame stay the only writers
// of quit_requested, as natively.
#include "position.h"
#include "shell.h"
#include "synth.h"
#include "visuals.h"
#include "web.h"

#include <string.h>

enum {
    QUEUE_SIZE = 16,  // presses kept between two passes; more are dropped
    TEXT_SIZE = 64,   // bytes of a text from the page, its NUL included
    // The song frame heard when the demo ends: no play starts there or later.
    END_POINT = DEMO_END_ROW * SONG_ROW_FRAMES,
};

enum { PASS_DRAWN = 1, PASS_ENDED = 2 };  // web_frame's result bits

static int16_t heard_samples[AUDIO_VALUES];
static uint32_t queued_types[QUEUE_SIZE];
static int32_t queue_start, queue_count;
static SDL_Event event;
static char text[TEXT_SIZE];

extern "C" int SDL_PollEvent(SDL_Event *polled) {
    if (queue_count == 0) return 0;
    memset(polled, 0, sizeof *polled);
    polled->type = queued_types[queue_start];
    queue_start = (queue_start + 1) % QUEUE_SIZE;
    queue_count--;
    return 1;
}

// Once, with the page's WebGL context current.
WEB_EXPORT void web_init() { create_feedback_texture(); }

// A new play: the pacing from its start, and no press left over from the
// page's own use of the keyboard and mouse.
WEB_EXPORT void web_play() {
    visuals_restart();
    queue_count = 0;
}

// Where the page stores the device buffer heard from the song frame it
// passes to web_frame on: AUDIO_VALUES samples, left first.
WEB_EXPORT int16_t *web_samples() { return heard_samples; }

// One pass of the frame loop at `ms`, with song frame `heard` being heard and
// the samples from it on in web_samples() (`samples` false: none yet).
// Returns PASS_DRAWN when a frame was drawn, PASS_ENDED once the demo has
// ended, by a press or at the song's end point.
WEB_EXPORT int32_t web_frame(int32_t ms, int32_t heard, int32_t samples) {
    int32_t result = 0;
    if (render_frame_at(ms, heard, samples ? heard_samples : nullptr)) {
        gl_translate_flush();
        result |= PASS_DRAWN;
    }
    drain_events(&event);
    if (quit_requested) result |= PASS_ENDED;
    return result;
}

// A key (`button` 0) or a mouse button or tap (1) pressed on the page.
WEB_EXPORT void web_press(int32_t button) {
    if (queue_count == QUEUE_SIZE) return;
    queued_types[(queue_start + queue_count) % QUEUE_SIZE] = button ? SDL_MOUSEBUTTONDOWN : SDL_KEYDOWN;
    queue_count++;
}

// Where the page writes a text of `length` bytes (UTF-8, no NUL at its end)
// for web_start_ms; null when the text is longer than any this module reads,
// so that the page refuses it whole rather than cut to another meaning.
WEB_EXPORT char *web_text(int32_t length) { return length >= 0 && length < TEXT_SIZE ? text : nullptr; }

// The text of `length` bytes in web_text() as a moment to start from, in
// milliseconds, read as every tool reads a position: seconds ("75.5", "1."),
// "row:544" or "bar:34"; -1 if it is none, holds a NUL, is too long, or lies
// at or past the song's end point.
WEB_EXPORT int32_t web_start_ms(int32_t length) {
    if (length < 0 || length >= TEXT_SIZE || memchr(text, 0, (size_t)length)) return -1;
    text[length] = 0;
    Position position;
    if (!parse_position(text, &position)) return -1;
    // Rows are a whole 120 ms each; seconds round to the nearest millisecond.
    int64_t ms = position.unit == Position::SECONDS
                     ? position.count * 1000 + (position.nanoseconds + 500000) / 1000000
                     : position_frame(position, AUDIO_SAMPLE_RATE, SONG_ROW_FRAMES) * 1000 / AUDIO_SAMPLE_RATE;
    // Counts stop at 2^31 bars: this stays well inside 64 bits.
    if (ms * AUDIO_SAMPLE_RATE >= (int64_t)END_POINT * 1000) return -1;
    return (int32_t)ms;
}

// The facts the page and its worklet are built on, from where this program
// takes them: the page asks rather than keeping copies of its own.
WEB_EXPORT int32_t web_sample_rate() { return AUDIO_SAMPLE_RATE; }
WEB_EXPORT int32_t web_buffer_frames() { return AUDIO_FRAMES; }
WEB_EXPORT int32_t web_end_point() { return END_POINT; }
WEB_EXPORT int32_t web_pass_drawn() { return PASS_DRAWN; }
WEB_EXPORT int32_t web_pass_ended() { return PASS_ENDED; }
