// progress.h - how far a capture has come, on standard error. On a terminal
// one line rewritten in place: the phase, a bar for the whole job (both
// passes when there are two), the speed and the time the whole job has left.
// Elsewhere (a log file, a pipe) a plain line as each phase starts and as the
// job passes each tenth, never rewritten.
//
//     progress_start(total, fps, 2, 1.2, "1/2 render");
//     progress_update(done);             // pictures done in this pass
//     progress_next_pass("2/2 encode", work);
//     progress_update(done);
//     progress_finish();                 // the one line at 100 %
//     (progress_stop() for a job that failed or was interrupted)
#pragma once

#include <stdint.h>

// A job of `passes` passes (1 or 2) over `total` pictures each.
// `second_pass_cost` is a guess of the second pass's time a picture as a
// multiple of the first pass's, used until the second pass has measured its
// own. `second_pass_work`, when not null, is what the second pass's pictures
// weigh as a running sum (work[k] for the first k, k from 0 to total; the
// lossless intermediate's bytes, since a busy picture takes the encoder
// longer): the second pass is then measured and weighed by it.
struct ProgressJob {
    int32_t total;
    int32_t passes;
    double second_pass_cost;
    const int64_t *second_pass_work;
};

// Where a job stands: pass `pass` (0 or 1) has done `done` pictures in
// `pass_seconds`; it had done `settled_done` of them in `settled_seconds`
// when its start (the renderer's first pictures, ffmpeg's start) was behind
// it, 0 before. The first pass took `first_pass_seconds` in all.
struct ProgressPoint {
    int32_t pass;
    int32_t done;
    double pass_seconds;
    int32_t settled_done;
    double settled_seconds;
    double first_pass_seconds;
};

// A pass has settled once it has done this share of its pictures.
enum { PROGRESS_SETTLED_SHARE = 32 };  // 1/32, about 3 %

// Moves `point` on to `done` pictures after `pass_seconds`, marking where
// the pass settled.
void progress_advance(const ProgressJob *job, ProgressPoint *point, int32_t done, double pass_seconds);

// The share of the whole job done, 0 to 1, with the second pass weighed by
// its guessed cost: it never goes back.
double progress_fraction(const ProgressJob *job, const ProgressPoint *point);

// The seconds the whole job has left, from the speed of the pass under way
// since it settled and, for a second pass not yet begun or barely begun,
// from the first pass's time and the guess. Negative while nothing has been
// measured.
double progress_seconds_left(const ProgressJob *job, const ProgressPoint *point);

// Starts the clock for the first pass of a job of pictures at `fps` pictures
// a second of demo, in the phase `phase` names (a few words: "render+encode").
void progress_start(int32_t total, int32_t fps, int32_t passes, double second_pass_cost, const char *phase);

// The second pass begins, its pictures counted from 0 again, weighed by
// `work` (as ProgressJob's second_pass_work; null: all alike).
void progress_next_pass(const char *phase, const int64_t *work);

// `done` pictures of this pass are captured. Rewrites the line at most a few
// times a second.
void progress_update(int32_t done);

// The job is complete: the line at 100 %, ended.
void progress_finish();

// The job failed or was interrupted: the line, as it stands, ended.
void progress_stop();
