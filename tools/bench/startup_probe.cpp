// startup_probe: an LD_PRELOAD library that times the demo's start-up.
//
// At the first SDL_GL_SwapBuffers it prints one line
//
//     startup_ms=<exec to first presented frame> sdl_ms=<in SDL> gl_ms=<in OpenGL>
//
// and ends the process. sdl_ms is the time spent inside the SDL calls that
// start the platform (SDL_Init, SDL_OpenAudio, SDL_SetVideoMode) and the
// first swap; gl_ms the time inside the OpenGL calls the renderer makes
// (the driver's work on the first frame, shader compilation included). What
// is left is the demo's own. ORVANTA_EXEC_NS holds the CLOCK_MONOTONIC time
// taken just before the demo was executed (see exec_timed).
#include <GL/gl.h>
#include <SDL.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double sdl_ms, gl_ms;

static double now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

template <typename F>
static F next(const char *name) {
    return (F)dlsym(RTLD_NEXT, name);
}

// Inside a wrapper of `name`: calls the real `name`, adding the time to `total`.
#define TIMED(total, name, ...)                                 \
    static decltype(&name) real = next<decltype(&name)>(#name); \
    double started = now_ms();                                  \
    real(__VA_ARGS__);                                          \
    total += now_ms() - started;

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
    TIMED(sdl_ms, SDL_GL_SwapBuffers)
    const char *exec_ns = getenv("ORVANTA_EXEC_NS");
    double start_ms = exec_ns ? strtod(exec_ns, nullptr) / 1e6 : 0;
    printf("startup_ms=%.1f sdl_ms=%.1f gl_ms=%.1f\n", now_ms() - start_ms, sdl_ms, gl_ms);
    fflush(stdout);
    _exit(0);
}

// Every OpenGL call the renderer makes.
void glClear(GLbitfield a) { TIMED(gl_ms, glClear, a) }
void glMatrixMode(GLenum a) { TIMED(gl_ms, glMatrixMode, a) }
void glLoadIdentity() { TIMED(gl_ms, glLoadIdentity) }
void glFrustum(GLdouble a, GLdouble b, GLdouble c, GLdouble d, GLdouble e, GLdouble f) {
    TIMED(gl_ms, glFrustum, a, b, c, d, e, f)
}
void glLineWidth(GLfloat a) { TIMED(gl_ms, glLineWidth, a) }
void glEnable(GLenum a) { TIMED(gl_ms, glEnable, a) }
void glDisable(GLenum a) { TIMED(gl_ms, glDisable, a) }
void glRotatef(GLfloat a, GLfloat b, GLfloat c, GLfloat d) { TIMED(gl_ms, glRotatef, a, b, c, d) }
void glTranslatef(GLfloat a, GLfloat b, GLfloat c) { TIMED(gl_ms, glTranslatef, a, b, c) }
void glColor3f(GLfloat a, GLfloat b, GLfloat c) { TIMED(gl_ms, glColor3f, a, b, c) }
void glVertex3f(GLfloat a, GLfloat b, GLfloat c) { TIMED(gl_ms, glVertex3f, a, b, c) }
void glTexCoord2f(GLfloat a, GLfloat b) { TIMED(gl_ms, glTexCoord2f, a, b) }
void glBegin(GLenum a) { TIMED(gl_ms, glBegin, a) }
void glEnd() { TIMED(gl_ms, glEnd) }
void glBindTexture(GLenum a, GLuint b) { TIMED(gl_ms, glBindTexture, a, b) }
void glPixelStorei(GLenum a, GLint b) { TIMED(gl_ms, glPixelStorei, a, b) }
void glTexParameteri(GLenum a, GLenum b, GLint c) { TIMED(gl_ms, glTexParameteri, a, b, c) }
void glTexParameterf(GLenum a, GLenum b, GLfloat c) { TIMED(gl_ms, glTexParameterf, a, b, c) }
void glTexImage2D(GLenum a, GLint b, GLint c, GLsizei d, GLsizei e, GLint f, GLenum g, GLenum h, const void *i) {
    TIMED(gl_ms, glTexImage2D, a, b, c, d, e, f, g, h, i)
}
void glCopyTexSubImage2D(GLenum a, GLint b, GLint c, GLint d, GLint e, GLint f, GLsizei g, GLsizei h) {
    TIMED(gl_ms, glCopyTexSubImage2D, a, b, c, d, e, f, g, h)
}
void glBlendFunc(GLenum a, GLenum b) { TIMED(gl_ms, glBlendFunc, a, b) }

}  // extern "C"
