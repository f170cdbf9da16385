// The progress line: the job's bar, speed against real time, time left.
#include "progress.h"

#include <stdio.h>
#include <time.h>
#include <unistd.h>

static const int32_t BAR_CELLS = 20;
static const int32_t PLAIN_STEPS = 10;  // a plain line at each tenth of the job
static const double REDRAW_SECONDS = 0.25;

static ProgressJob job;
static ProgressPoint point;
static int32_t progress_fps;
static const char *progress_phase;
static double pass_started;
static double drawn_at;     // seconds into the pass of the line last drawn
static int32_t plain_step;  // the last tenth a plain line was written for
static bool on_terminal;
static bool line_open;  // a rewritten line is on the terminal, not yet ended

void progress_advance(const ProgressJob *j, ProgressPoint *p, int32_t done, double pass_seconds) {
    p->done = done;
    p->pass_seconds = pass_seconds;
    if (p->settled_done == 0 && done > 0 && (int64_t)done * PROGRESS_SETTLED_SHARE >= j->total) {
        p->settled_done = done;
        p->settled_seconds = pass_seconds;
    }
}

// The share of the second pass's work its first `done` pictures make.
static double work_share(const ProgressJob *j, int32_t done) {
    const int64_t *work = j->second_pass_work;
    if (!work || work[j->total] <= 0) return (double)done / j->total;
    return (double)work[done] / (double)work[j->total];
}

double progress_fraction(const ProgressJob *j, const ProgressPoint *p) {
    if (j->total <= 0) return 1;
    double second = j->passes == 2 ? j->second_pass_cost : 0;
    double done = p->pass == 0 ? p->done : j->total + second * j->total * work_share(j, p->done);
    double fraction = done / (j->total * (1 + second));
    return fraction < 1 ? fraction : 1;
}

// Seconds a picture in the pass under way, from its settled part when it
// has one: the slow start does not weigh on the rest.
static double seconds_per_picture(const ProgressPoint *p) {
    if (p->settled_done > 0 && p->done > p->settled_done)
        return (p->pass_seconds - p->settled_seconds) / (p->done - p->settled_done);
    return p->pass_seconds / p->done;
}

double progress_seconds_left(const ProgressJob *j, const ProgressPoint *p) {
    int32_t left = j->total - p->done;
    if (p->pass == 0) {
        if (p->done <= 0) return -1;
        double per_picture = seconds_per_picture(p);
        double second = j->passes == 2 ? per_picture * j->second_pass_cost * j->total : 0;
        return per_picture * left + second;
    }
    // ffmpeg's start and its first reports make the earliest speed of the
    // second pass a poor guide: the guess counts until a tenth is done.
    double share = work_share(j, p->done);
    if (share < 0.1) {
        double remaining = p->first_pass_seconds * j->second_pass_cost - p->pass_seconds;
        return remaining > 0 ? remaining : 0;
    }
    if (j->second_pass_work) return p->pass_seconds / share * (1 - share);
    return seconds_per_picture(p) * left;
}

static double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void format_left(char *text, size_t size) {
    double seconds = progress_seconds_left(&job, &point);
    if (seconds < 0) {
        snprintf(text, size, "--m--s left");
        return;
    }
    int32_t whole = (int32_t)(seconds + 0.5);
    snprintf(text, size, "%dm%02ds left", whole / 60, whole % 60);
}

static double speed() {
    double demo_seconds = (double)point.done / progress_fps;
    return point.pass_seconds > 0 ? demo_seconds / point.pass_seconds : 0;
}

static void draw_terminal() {
    double fraction = progress_fraction(&job, &point);
    char bar[BAR_CELLS + 1], left[32];
    int32_t filled = (int32_t)(fraction * BAR_CELLS);
    for (int32_t i = 0; i < BAR_CELLS; i++) bar[i] = i < filled ? '#' : '-';
    bar[BAR_CELLS] = '\0';
    format_left(left, sizeof left);
    // Under 80 columns, or a terminal that wraps it cannot rewrite it.
    fprintf(stderr, "\rorvanta-capture: %s [%s] %3d%%  %.2fx  %s ", progress_phase, bar, (int)(fraction * 100), speed(),
            left);
    fflush(stderr);
    line_open = true;
}

static void draw_plain() {
    char left[32];
    format_left(left, sizeof left);
    fprintf(stderr, "orvanta-capture: %s %3d%%  %d/%d pictures  %.2fx real time  %s\n", progress_phase,
            (int)(progress_fraction(&job, &point) * 100), point.done, job.total, speed(), left);
}

static void measure() { progress_advance(&job, &point, point.done, now() - pass_started); }

void progress_start(int32_t total, int32_t fps, int32_t passes, double second_pass_cost, const char *phase) {
    job = ProgressJob{total, passes, second_pass_cost, nullptr};
    point = ProgressPoint{0, 0, 0, 0, 0, 0};
    progress_fps = fps;
    progress_phase = phase;
    on_terminal = isatty(STDERR_FILENO) == 1;
    pass_started = now();
    drawn_at = 0;
    plain_step = 0;
    if (on_terminal) {
        draw_terminal();
    } else {
        draw_plain();
    }
}

void progress_next_pass(const char *phase, const int64_t *work) {
    measure();
    job.second_pass_work = work;
    point = ProgressPoint{1, 0, 0, 0, 0, point.pass_seconds};
    progress_phase = phase;
    pass_started = now();
    drawn_at = 0;
    if (on_terminal) {
        draw_terminal();
    } else {
        draw_plain();
    }
}

void progress_update(int32_t done) {
    point.done = done;
    measure();
    if (on_terminal) {
        if (point.pass_seconds - drawn_at < REDRAW_SECONDS) return;
        drawn_at = point.pass_seconds;
        draw_terminal();
        return;
    }
    int32_t step = (int32_t)(progress_fraction(&job, &point) * PLAIN_STEPS);
    if (step <= plain_step || step >= PLAIN_STEPS) return;  // 100 % is progress_finish's
    plain_step = step;
    draw_plain();
}

void progress_finish() {
    point.pass = job.passes - 1;
    point.done = job.total;
    measure();
    if (on_terminal) {
        draw_terminal();
        fputc('\n', stderr);
    } else {
        draw_plain();
    }
    line_open = false;
}

void progress_stop() {
    if (line_open) fputc('\n', stderr);
    line_open = false;
}
