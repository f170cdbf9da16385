// Orvanta: start-up, the frame loop and shutdown.
#include "shell.h"
#include "synth.h"
#include "visuals.h"

#include <stdio.h>
#include <stdlib.h>

static int fail(const char *what) {
    fprintf(stderr, "orvanta: %s: %s\n", what, SDL_GetError());
    return 1;
}

// Opens the audio device, paused, for the synthesizer's callback.
static int open_audio() {
    SDL_AudioSpec request = audio_request(AUDIO_S16MSB, audio_callback);
    return SDL_OpenAudio(&request, nullptr);
}

int main(int argc, char **argv) {
    uint32_t flags = display_flags(argc, argv);

#ifndef _WIN32
    // SDL 1.2 has OpenGL here only through X11. Left to itself without a
    // display it falls back to a text-mode driver that takes over the terminal
    // before failing, so X11 is the default unless the user picks a driver.
    static char x11[] = "SDL_VIDEODRIVER=x11";
    if (!getenv("SDL_VIDEODRIVER")) putenv(x11);
#endif

    // An audio subsystem that fails makes SDL_Init fail too, yet the demo
    // plays on silently then; only a missing video subsystem is fatal. Classic
    // SDL keeps the subsystems that did start; SDL 2 under sdl12-compat undoes
    // them all, so the display is then started on its own (and its result
    // read: sdl12-compat's SDL_WasInit stays 0 after such a second start) and
    // the audio is left to the fallback below.
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO) < 0 && !SDL_WasInit(SDL_INIT_VIDEO) &&
        SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO) < 0)
        return fail("cannot start the display");

    if (open_audio() < 0) {
        // The song position comes from the audio callback: without a device it
        // never runs and the demo would sit in a black first scene for ever.
        // SDL's dummy driver takes the sound at real-time pace instead, so the
        // scenes play and the demo ends by itself, silently.
        fail("the demo runs without sound, for want of an audio device");
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        static char dummy[] = "SDL_AUDIODRIVER=dummy";
        putenv(dummy);
        SDL_Init(SDL_INIT_AUDIO);
        open_audio();
    }

    synth_init(AUDIO_SAMPLE_RATE);
    song_parse(embedded_song);  // well formed: no problems to report (a test sees to it)

    if (!SDL_SetVideoMode(DISPLAY_WIDTH, DISPLAY_HEIGHT, 32, flags)) {
        fail("cannot open a 640x480 OpenGL display");
        SDL_Quit();
        return 1;
    }
    SDL_WM_SetCaption("Orvanta", nullptr);
    SDL_ShowCursor(SDL_DISABLE);
    create_feedback_texture();

    SDL_PauseAudio(0);
    uint32_t start = SDL_GetTicks();

    SDL_Event event;
    while (!quit_requested) {
        if (render_frame((int32_t)(SDL_GetTicks() - start))) SDL_GL_SwapBuffers();
        drain_events(&event);
    }
    SDL_Quit();
    return 0;
}
