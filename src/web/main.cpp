// orvanta.wasm's entry points: the renderer and the shell's event drain for
// the page (index.html), which runs the frame loop on requestAnimationFrame.
//
// The synthesizer plays in the page's AudioWorklet (synth.wasm), so here it
// only mirrors what the page hears: before every pass the page stores the
// song frame being heard (plus the renderer's one device buffer of lag, so
// that render_frame's position is the heard one) and the device buffer of
// samples from that frame on. The renderer reads them through its usual two
// calls, synth_frames_mixed() and last_audio_buffer().
//
// Keys, clicks and taps on the page reach the drain as SDL events, through
// the SDL_PollEvent below: the drain and render_frame stay the only writers
// of quit_requested, as natively.
#include "shell.h"
#include "synth.h"
#include "visuals.h"
#include "web.h"

#include <string.h>

#define EXPORT extern "C" __attribute__((used, visibility("default")))

enum {
    QUEUE_SIZE = 16,  // presses kept between two passes; more are dropped
    MAX_START_MS = 999999,
    TEXT_SIZE = 64,
};

enum { PASS_DRAWN = 1, PASS_ENDED = 2 };  // web_frame's result bits

static int16_t heard_samples[AUDIO_VALUES];
static bool have_samples;
static uint32_t queued_types[QUEUE_SIZE];
static int32_t queue_start, queue_count;
static SDL_Event event;
static char text[TEXT_SIZE];

const int16_t *last_audio_buffer() { return have_samples ? heard_samples : nullptr; }

extern "C" int SDL_PollEvent(SDL_Event *polled) {
    if (queue_count == 0) return 0;
    memset(polled, 0, sizeof *polled);
    polled->type = queued_types[queue_start];
    queue_start = (queue_start + 1) % QUEUE_SIZE;
    queue_count--;
    return 1;
}

// Once, with the page's WebGL context current.
EXPORT void web_init() { create_feedback_texture(); }

// A new play: the pacing from its start, and no press left over from the
// page's own use of the keyboard and mouse.
EXPORT void web_play() {
    visuals_restart();
    queue_count = 0;
    have_samples = false;
}

// Where the page stores the device buffer heard from the song frame it
// passes to web_frame on: AUDIO_VALUES samples, left first.
EXPORT int16_t *web_samples() { return heard_samples; }

// One pass of the frame loop at `ms`, with `mixed` as the renderer's
// sample_counter and the samples in web_samples() (`samples` false: none yet).
// Returns PASS_DRAWN when a frame was drawn, PASS_ENDED once the demo has
// ended, by a press or at the song's end point.
EXPORT int32_t web_frame(int32_t ms, int32_t mixed, int32_t samples) {
    synth.sample_counter.store(mixed, std::memory_order_relaxed);
    have_samples = samples != 0;
    int32_t result = 0;
    if (render_frame(ms)) {
        gl_translate_flush();
        result |= PASS_DRAWN;
    }
    drain_events(&event);
    if (quit_requested) result |= PASS_ENDED;
    return result;
}

// A key (`button` 0) or a mouse button or tap (1) pressed on the page.
EXPORT void web_press(int32_t button) {
    if (queue_count == QUEUE_SIZE) return;
    queued_types[(queue_start + queue_count) % QUEUE_SIZE] = button ? SDL_MOUSEBUTTONDOWN : SDL_KEYDOWN;
    queue_count++;
}

// TEXT_SIZE bytes where the page writes a NUL-terminated text for
// web_start_ms.
EXPORT char *web_text() { return text; }

// The text in web_text() as a moment to start from, in milliseconds: seconds
// with at most three decimals (a trailing "." allowed); -1 if it is not one.
EXPORT int32_t web_start_ms() {
    const char *s = text;
    int64_t whole = 0, fraction = 0;
    int32_t digits = 0, places = 0;
    for (; *s >= '0' && *s <= '9' && digits < 4; s++, digits++) whole = whole * 10 + (*s - '0');
    if (*s == '.')
        for (s++; *s >= '0' && *s <= '9' && places < 3; s++, places++) fraction = fraction * 10 + (*s - '0');
    for (int32_t p = places; p < 3; p++) fraction *= 10;
    if (*s || digits == 0 || whole * 1000 + fraction > MAX_START_MS) return -1;
    return (int32_t)(whole * 1000 + fraction);
}
