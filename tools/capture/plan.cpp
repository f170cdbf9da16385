// The capture's clock, worked out in exact integer arithmetic.
#include "plan.h"

#include "position.h"

#include <string.h>

static int64_t ceil_div(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

static int64_t gcd(int64_t a, int64_t b) {
    while (b) {
        int64_t rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

// In lowest terms, and no later than MAX_MOMENT_SECONDS.
static Moment held(int64_t num, int64_t den) {
    if (num / den >= MAX_MOMENT_SECONDS) return Moment{MAX_MOMENT_SECONDS, 1};
    int64_t common = gcd(num, den);
    return Moment{num / common, den / common};
}

// Digits only, 1 to `max`, or 0 to `max` when `zero`.
static bool parse_whole(const char *s, const char *end, int64_t max, bool zero, int64_t *value) {
    if (s == end) return false;
    int64_t v = 0;
    for (; s < end; s++) {
        if (*s < '0' || *s > '9') return false;
        v = v * 10 + (*s - '0');
        if (v > max) return false;
    }
    *value = v;
    return zero || v > 0;
}

bool parse_moment(const char *text, Moment *t) {
    const char *at = strchr(text, '@');
    if (at) {
        int64_t frame, rate;
        if (!parse_whole(text, at, INT32_MAX, true, &frame) ||
            !parse_whole(at + 1, at + strlen(at), MAX_FPS, false, &rate))
            return false;
        *t = held(frame, rate);
        return true;
    }
    Position position;
    if (!parse_position(text, &position)) return false;
    if (position.unit == Position::SECONDS) {
        if (position.count >= MAX_MOMENT_SECONDS) {
            *t = Moment{MAX_MOMENT_SECONDS, 1};
        } else {
            *t = held(position.count * 1000000000 + position.nanoseconds, 1000000000);
        }
        return true;
    }
    // Counted in rows, held before the frames can overflow.
    int64_t rows = position.unit == Position::BAR ? position.count * POSITION_ROWS_PER_BAR : position.count;
    int64_t max_rows = (int64_t)MAX_MOMENT_SECONDS * AUDIO_SAMPLE_RATE / SONG_ROW_FRAMES + 1;
    *t = held((rows < max_rows ? rows : max_rows) * SONG_ROW_FRAMES, AUDIO_SAMPLE_RATE);
    return true;
}

int32_t moment_compare(Moment a, Moment b) {
    // Whole seconds first; the remainders, each under its denominator, then
    // compare without overflow.
    int64_t whole_a = a.num / a.den, whole_b = b.num / b.den;
    if (whole_a != whole_b) return whole_a < whole_b ? -1 : 1;
    int64_t rest_a = a.num % a.den * b.den, rest_b = b.num % b.den * a.den;
    return (rest_a > rest_b) - (rest_a < rest_b);
}

int32_t moment_ms(Moment t) { return (int32_t)(t.num * 1000 / t.den); }

int32_t moment_calls(Moment t) { return (int32_t)buffers_mixed_at(t.num, t.den); }

int64_t moment_audio_frame(Moment t) { return t.num * AUDIO_SAMPLE_RATE / t.den; }

bool pacing_due(int32_t *last_ms, int32_t ms) {
    if (!frame_due(*last_ms, ms)) return false;
    *last_ms = ms;
    return true;
}

static bool reaches_end(Moment t) { return (int64_t)moment_calls(t) * DEVICE_FRAMES >= DEMO_END_FRAME; }

PlanResult plan_video(int32_t fps, Moment from, Moment to, VideoPlan *plan) {
    plan->fps = fps;
    plan->first = (int32_t)ceil_div(from.num * fps, from.den);
    plan->primer = -1;
    int32_t last_ms = 0;
    int32_t k = 0;
    for (;; k++) {
        bool due = pacing_due(&last_ms, moment_ms(video_moment(k, fps)));
        if (due && k < plan->first) plan->primer = k;
        if (due && reaches_end(video_moment(k, fps))) break;
    }
    plan->demo_last = k;
    plan->end = plan->demo_last + 1;
    if (to.den != 0) {
        int32_t to_frame = (int32_t)ceil_div(to.num * fps, to.den);
        if (to_frame < plan->end) plan->end = to_frame;
    }
    if (plan->first > plan->demo_last) return PLAN_AFTER_END;
    if (plan->first >= plan->end) return PLAN_EMPTY;
    return PLAN_OK;
}

int32_t demo_end_moment_ms() {
    int32_t ms = 0;
    while (!reaches_end(ms_moment(ms))) ms++;
    return ms;
}
