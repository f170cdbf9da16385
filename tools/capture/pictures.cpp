// The capture's pictures: the display, the demo's synthesizer and renderer
// started as the demo starts them, and a moment drawn and read back.
#include "capture.h"

#include <GL/gl.h>
#include <SDL.h>
#include <stdlib.h>
#include <unistd.h>

uint8_t picture[PICTURE_BYTES];          // what the video shows now, rows top first
static uint8_t readback[PICTURE_BYTES];  // OpenGL's rows, bottom first

static void read_picture() {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, readback);
    for (int32_t y = 0; y < HEIGHT; y++)
        memcpy(picture + y * ROW_BYTES, readback + (HEIGHT - 1 - y) * ROW_BYTES, ROW_BYTES);
}

// Brings the sound up to moment t and has the renderer draw it. Returns
// whether it drew; `picture` then holds the new picture, else the last one.
bool draw_moment(Moment t) {
    mix_to(moment_calls(t));
    bool drawn = render_frame(moment_ms(t)) != 0;
    if (drawn) {
        read_picture();
        SDL_GL_SwapBuffers();
    }
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }  // keys and clicks in the window change nothing here
    return drawn;
}

// Checked before anything is made, so that the usual mistake leaves nothing.
int display_named() {
    const char *display = getenv("DISPLAY");
    if (!display || !*display)
        return fail("no display: DISPLAY is not set (run under a virtual one, e.g. xvfb-run -a orvanta-capture ...)");
    return 0;
}

int open_display() {
    const char *display = getenv("DISPLAY");
    // SDL 1.2 has OpenGL only through X11; without this it may try a
    // text-mode driver that takes over the terminal.
    setenv("SDL_VIDEODRIVER", "x11", 0);
    // sdl12-compat draws through a scaled framebuffer of its own, which moves
    // colours by a few levels; drawing to the window itself, it reads back the
    // same pictures as classic SDL.
    setenv("SDL12COMPAT_OPENGL_SCALING", "0", 1);
    // SDL connects to the X server, drops the connection and connects again
    // at once; some X servers (Xvfb on this project's machines among them)
    // now and then reset a connection made right after another closed. A
    // short wait and another try gets through.
    for (int32_t attempt = 1; SDL_Init(SDL_INIT_VIDEO) != 0; attempt++) {
        if (attempt == DISPLAY_ATTEMPTS) return fail("cannot open the display %s: %s", display, SDL_GetError());
        SDL_Quit();
        usleep(DISPLAY_RETRY_US);
    }
    if (!SDL_SetVideoMode(WIDTH, HEIGHT, 32, SDL_OPENGL)) {
        fail("cannot open a %dx%d OpenGL window on the display %s: %s", WIDTH, HEIGHT, display, SDL_GetError());
        SDL_Quit();
        return EXIT_FAILED;
    }
    SDL_WM_SetCaption("Orvanta capture", nullptr);
    return 0;
}

void start_synth() { synth_start_song(embedded_song, CAPTURE_SAMPLE_RATE); }
