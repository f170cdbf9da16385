// The progress line's arithmetic: the share of the whole job done and the
// time it has left, over simulated jobs whose passes run at known speeds.
#include "progress.h"

#include <gtest/gtest.h>

#include <math.h>

// A simulated job: each pass's pictures take `start_cost` seconds for the
// first `start_pictures`, `cost` seconds after.
struct Pass {
    int32_t start_pictures;
    double start_cost, cost;
};

static double pass_seconds(const Pass &pass, int32_t done) {
    int32_t slow = done < pass.start_pictures ? done : pass.start_pictures;
    return slow * pass.start_cost + (done - slow) * pass.cost;
}

TEST(CaptureProgress, EstimatesTheWholeJobWithinAFifthOnceATenthIsDone) {
    struct Case {
        const char *what;
        ProgressJob job;
        Pass passes[2];
    } cases[] = {
        {"one pass, steady", {600, 1, 0}, {{0, 0, 0.5}, {}}},
        {"one pass, a slow start", {8520, 1, 0}, {{120, 0.6, 0.25}, {}}},
        {"two passes as guessed", {1000, 2, 1.1}, {{0, 0, 1.0}, {0, 0, 1.1}}},
        // The second pass a tenth off the guess either way (as measured for
        // --scale 2 and 3), both passes with slow starts.
        {"two passes, the second quicker", {3000, 2, 1.0}, {{60, 0.75, 0.25}, {40, 0.6, 0.225}}},
        {"two passes, the second slower", {3000, 2, 1.0}, {{60, 0.75, 0.25}, {40, 0.6, 0.275}}},
    };
    for (const Case &c : cases) {
        const ProgressJob &job = c.job;
        double first_pass = pass_seconds(c.passes[0], job.total);
        double total_seconds = first_pass + (job.passes == 2 ? pass_seconds(c.passes[1], job.total) : 0);
        double last_fraction = 0;
        for (int32_t pass = 0; pass < job.passes; pass++) {
            ProgressPoint point = {pass, 0, 0, 0, 0, pass == 1 ? first_pass : 0};
            for (int32_t done = 1; done <= job.total; done++) {
                double seconds = pass_seconds(c.passes[pass], done);
                progress_advance(&job, &point, done, seconds);
                double elapsed = (pass == 1 ? first_pass : 0) + seconds;
                double fraction = progress_fraction(&job, &point);
                ASSERT_GE(fraction, last_fraction) << c.what << ": the bar went back at pass " << pass << ", " << done;
                last_fraction = fraction;
                if (elapsed < total_seconds / 10) continue;
                double truth = total_seconds - elapsed;
                double left = progress_seconds_left(&job, &point);
                ASSERT_LE(fabs(left - truth), truth / 5 + 1)
                    << c.what << ": pass " << pass << ", " << done << " done: " << left << " s left, truly " << truth;
            }
        }
        EXPECT_EQ(last_fraction, 1.0) << c.what;
    }
}

TEST(CaptureProgress, CountsTheSecondPassBeforeItStarts) {
    ProgressJob job = {1000, 2, 1.5};
    ProgressPoint point = {0, 0, 0, 0, 0, 0};
    EXPECT_LT(progress_seconds_left(&job, &point), 0) << "nothing measured yet";
    progress_advance(&job, &point, 500, 250);
    // 500 more pictures of the first pass at 0.5 s, then 1000 at 0.75 s.
    EXPECT_DOUBLE_EQ(progress_seconds_left(&job, &point), 250 + 750);
    EXPECT_DOUBLE_EQ(progress_fraction(&job, &point), 500.0 / 2500);
    // The second pass, just begun: the guess, less what it has taken.
    point = {1, 0, 0, 0, 0, 500};
    progress_advance(&job, &point, 10, 20);
    EXPECT_DOUBLE_EQ(progress_seconds_left(&job, &point), 500 * 1.5 - 20);
    EXPECT_DOUBLE_EQ(progress_fraction(&job, &point), (1000 + 1.5 * 10) / 2500);
}
