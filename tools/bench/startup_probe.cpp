// startup_probe: an LD_PRELOAD library that times the demo's start-up.
//
// It wraps the SDL calls that start the platform (SDL_Init, SDL_OpenAudio,
// SDL_SetVideoMode) and, at the first SDL_GL_SwapBuffers, prints one line
//
//     startup_ms=<exec to first presented frame> sdl_ms=<inside those calls>
//
// and ends the process. ORVANTA_EXEC_NS holds the CLOCK_MONOTONIC time taken
// just before the demo was executed.
#include <SDL.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double sdl_ms;

static double now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

template <typename F> static F next(const char *name) { return (F)dlsym(RTLD_NEXT, name); }

extern "C" {

int SDL_Init(Uint32 flags) {
    double t = now_ms();
    int result = next<int (*)(Uint32)>("SDL_Init")(flags);
    sdl_ms += now_ms() - t;
    return result;
}

int SDL_OpenAudio(SDL_AudioSpec *desired, SDL_AudioSpec *obtained) {
    double t = now_ms();
    int result = next<int (*)(SDL_AudioSpec *, SDL_AudioSpec *)>("SDL_OpenAudio")(desired, obtained);
    sdl_ms += now_ms() - t;
    return result;
}

SDL_Surface *SDL_SetVideoMode(int width, int height, int bpp, Uint32 flags) {
    double t = now_ms();
    SDL_Surface *result = next<SDL_Surface *(*)(int, int, int, Uint32)>("SDL_SetVideoMode")(width, height, bpp, flags);
    sdl_ms += now_ms() - t;
    return result;
}

void SDL_GL_SwapBuffers() {
    next<void (*)()>("SDL_GL_SwapBuffers")();
    const char *exec_ns = getenv("ORVANTA_EXEC_NS");
    double start_ms = exec_ns ? strtod(exec_ns, nullptr) / 1e6 : 0;
    printf("startup_ms=%.1f sdl_ms=%.1f\n", now_ms() - start_ms, sdl_ms);
    fflush(stdout);
    _exit(0);
}

}  // extern "C"
