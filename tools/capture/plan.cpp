// The capture's clock, worked out in exact integer arithmetic.
#include "plan.h"

static int64_t ceil_div(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

int32_t moment_ms(Moment t) { return (int32_t)(t.num * 1000 / t.den); }

int32_t moment_calls(Moment t) { return (int32_t)buffers_mixed_at(t.num, t.den); }

int64_t moment_audio_frame(Moment t) { return t.num * AUDIO_SAMPLE_RATE / t.den; }

bool pacing_due(int32_t *last_ms, int32_t ms) {
    if (ms < *last_ms + FRAME_INTERVAL_MS) return false;
    *last_ms = ms;
    return true;
}

static bool reaches_end(Moment t) { return (int64_t)moment_calls(t) * DEVICE_FRAMES >= DEMO_END_FRAME; }

PlanResult plan_video(int32_t fps, int32_t from_ms, int32_t to_ms, VideoPlan *plan) {
    plan->fps = fps;
    plan->first = (int32_t)ceil_div((int64_t)from_ms * fps, 1000);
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
    if (to_ms >= 0) {
        int32_t to_frame = (int32_t)ceil_div((int64_t)to_ms * fps, 1000);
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
