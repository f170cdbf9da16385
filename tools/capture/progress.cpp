// The progress line: percent, pictures, speed against real time, time left.
#include "progress.h"

#include <stdio.h>
#include <time.h>

static const double REDRAW_SECONDS = 0.25;

static int32_t progress_total;
static int32_t progress_fps;
static const char *progress_phase;
static double progress_started;
static double progress_drawn;

static double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void draw(int32_t done, double at) {
    double elapsed = at - progress_started;
    double demo_seconds = (double)done / progress_fps;
    double speed = elapsed > 0 ? demo_seconds / elapsed : 0;
    int32_t left = done > 0 ? (int32_t)(elapsed * (progress_total - done) / done + 0.5) : 0;
    // Under 80 columns, or a terminal that wraps it cannot rewrite it.
    fprintf(stderr, "\rorvanta-capture: %s %5.1f%%  %d/%d  %.2fx real time  %dm%02ds left ", progress_phase,
            progress_total ? 100.0 * done / progress_total : 100.0, done, progress_total, speed, left / 60, left % 60);
    fflush(stderr);
    progress_drawn = at;
}

void progress_start(int32_t total, int32_t fps, const char *phase) {
    progress_total = total;
    progress_phase = phase;
    progress_fps = fps;
    progress_started = now();
    draw(0, progress_started);
}

void progress_update(int32_t done) {
    double at = now();
    if (at - progress_drawn >= REDRAW_SECONDS) draw(done, at);
}

void progress_finish(int32_t done) {
    draw(done, now());
    fputc('\n', stderr);
}
