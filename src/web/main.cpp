// Orvanta in a web browser: the demo's start-up, frame loop and end, with the
// browser driving the loop and the page (index.html) around it.
//
// Start-up makes the native demo's calls in the native order. The frame loop
// cannot spin as it does natively, since a page that never yields freezes: it
// runs one pass per browser frame instead, each pass as natively render_frame
// (and the swap when it drew), then the event drain. When the flag is up, the
// demo ends as natively with SDL_Quit, and the page is told.
//
// The page calls main once, on the viewer's click (the browser lets sound
// start only then), and web_play for every later play. Arguments, for tests:
//   --start S   begin S seconds into the song (up to 999.999, three decimals):
//               the mixer first runs silently through whole device buffers as
//               far as a device one buffer ahead of that moment would have
//               played, and the clock starts at S; this is the moment
//               orvanta-capture --at S draws
//   --hold      draw one frame with the clock stopped at the start moment
//               (from 0.009 s on, when a first frame is due), then stop with
//               the audio closed, so that the frame stays on the page: the
//               picture orvanta-capture --at S draws
#include "layers.h"  // last_frame_ms: the renderer's pacing clock, which a new play restarts
#include "shell.h"
#include "synth.h"
#include "visuals.h"
#include "web.h"

#include <SDL.h>
#include <emscripten.h>
#include <stdlib.h>
#include <string.h>

enum { MAX_START_MS = 999999 };

static SDL_Event event;
static uint32_t start_ticks;
static int32_t start_ms;
static bool hold;
static char *song_text;  // the embedded song as compiled in: song_parse writes into its copy

// What the page shows its tests about the latest drawn frame.
static int32_t frames_drawn, drawn_ms, drawn_sample_counter;

static void open_audio() {
    SDL_AudioSpec request = {};
    request.freq = AUDIO_SAMPLE_RATE;
    request.format = AUDIO_S16LSB;
    request.channels = 2;
    request.samples = AUDIO_FRAMES;
    request.callback = web_audio_callback;
    request.userdata = nullptr;
    SDL_OpenAudio(&request, nullptr);  // without Web Audio the demo plays on silently
}

// The synthesizer and the song from the beginning, as at the first play: the
// parser reads a fresh copy of the text, and the noise table is drawn from
// the C library's generator as first seeded.
static bool load_song() {
    srand(1);
    synth_init(AUDIO_SAMPLE_RATE);
    strcpy(embedded_song, song_text);
    return song_parse(embedded_song) >= 0;
}

// As far as a device one buffer ahead of the moment would have mixed: whole
// buffers up to the first that reaches start_ms x 44.1 + 1024 frames.
static void mix_silently_to_start() {
    static uint8_t buffer[4 * AUDIO_FRAMES];
    // Frames, times 1000 to stay whole.
    int64_t needed = (int64_t)start_ms * AUDIO_SAMPLE_RATE + (int64_t)AUDIO_FRAMES * 1000;
    int64_t calls = (needed + AUDIO_FRAMES * 1000 - 1) / (AUDIO_FRAMES * 1000);
    for (int64_t i = 0; i < calls; i++) audio_callback(nullptr, buffer, (int)sizeof buffer);
}

static void end_demo() {
    emscripten_cancel_main_loop();
    // SDL's own SDL_Quit closes the audio device; emscripten's leaves it
    // playing on.
    SDL_CloseAudio();
    SDL_Quit();
    EM_ASM({ Module.demoEnded(); });
}

static void pass() {
    int32_t ms = hold ? start_ms : (int32_t)(SDL_GetTicks() - start_ticks);
    if (render_frame(ms)) {
        SDL_GL_SwapBuffers();
        frames_drawn++;
        drawn_ms = ms;
        drawn_sample_counter = synth_frames_mixed();
        if (hold) {
            emscripten_cancel_main_loop();
            // Closed rather than paused: emscripten's paused device still
            // asks for sound, as fast as it can.
            SDL_CloseAudio();
            EM_ASM({ Module.demoHeld(); });
            return;
        }
    }
    drain_events(&event);
    if (quit_requested) end_demo();
}

// From the unpausing on, as natively; the loop's first pass runs at once.
static void run() {
    quit_requested = 0;
    last_frame_ms = 0;
    frames_drawn = 0;
    web_audio_restart();
    if (start_ms > 0) mix_silently_to_start();
    SDL_PauseAudio(0);
    start_ticks = SDL_GetTicks() - (uint32_t)start_ms;
    emscripten_set_main_loop(pass, 0, 0);
    pass();
}

// Seconds with at most three decimals into whole milliseconds; false if the
// text is not such a number.
static bool parse_seconds(const char *s, int32_t *ms) {
    int64_t whole = 0, fraction = 0;
    int32_t digits = 0, places = 0;
    for (; *s >= '0' && *s <= '9' && digits < 4; s++, digits++) whole = whole * 10 + (*s - '0');
    if (*s == '.')
        for (s++; *s >= '0' && *s <= '9' && places < 3; s++, places++) fraction = fraction * 10 + (*s - '0');
    for (int32_t p = places; p < 3; p++) fraction *= 10;
    if (*s || digits + places == 0 || whole * 1000 + fraction > MAX_START_MS) return false;
    *ms = (int32_t)(whole * 1000 + fraction);
    return true;
}

extern "C" EMSCRIPTEN_KEEPALIVE void web_play() {
    // Keys and clicks since the last play ended belong to the page, not to
    // this play.
    while (SDL_PollEvent(&event) > 0) {
    }
    open_audio();
    if (!load_song()) return;
    create_feedback_texture();
    run();
}

extern "C" EMSCRIPTEN_KEEPALIVE int32_t web_frames_drawn() { return frames_drawn; }
extern "C" EMSCRIPTEN_KEEPALIVE int32_t web_drawn_ms() { return drawn_ms; }
extern "C" EMSCRIPTEN_KEEPALIVE int32_t web_drawn_sample_counter() { return drawn_sample_counter; }
extern "C" EMSCRIPTEN_KEEPALIVE int32_t web_sample_counter() { return synth_frames_mixed(); }
extern "C" EMSCRIPTEN_KEEPALIVE const int16_t *web_recording() { return web_recorded_samples(); }
extern "C" EMSCRIPTEN_KEEPALIVE int32_t web_recording_frames() { return web_recorded_frames(); }

int main(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--start") == 0 && i + 1 < argc && parse_seconds(argv[i + 1], &start_ms))
            i++;
        else if (strcmp(argv[i], "--hold") == 0)
            hold = true;
        else
            EM_ASM({ console.warn("orvanta: argument not understood: " + UTF8ToString($0)); }, argv[i]);
    }
    song_text = strdup(embedded_song);

    SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO);
    open_audio();
    if (!load_song()) return 1;
    if (!SDL_SetVideoMode(DISPLAY_WIDTH, DISPLAY_HEIGHT, 32, SDL_OPENGL)) {
        EM_ASM({ Module.demoFailed("WebGL could not be started"); });
        return 1;
    }
    SDL_WM_SetCaption("Orvanta", nullptr);
    SDL_ShowCursor(SDL_DISABLE);
    create_feedback_texture();
    run();
    return 0;
}
