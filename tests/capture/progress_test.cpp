// The progress line's arithmetic: the share of the whole job done and the
// time it has left, over simulated jobs whose pictures take known times.
#include "progress.h"

#include <gtest/gtest.h>

#include <math.h>
#include <vector>

// A simulated pass: each picture's seconds.
struct Pass {
    int32_t start_pictures;   // the first ones take start_cost each
    double start_cost, cost;  // the rest take cost each
    const int64_t *work;      // else, with a second pass, cost x the picture's work
};

static std::vector<double> picture_seconds(const Pass &pass, int32_t total) {
    std::vector<double> seconds((size_t)total);
    for (int32_t k = 0; k < total; k++) {
        double cost = pass.work ? pass.cost * (double)(pass.work[k + 1] - pass.work[k]) : pass.cost;
        seconds[(size_t)k] = k < pass.start_pictures ? pass.start_cost : cost;
    }
    return seconds;
}

// The worst error of the estimate once a tenth of the job's time has gone,
// as a share of the true time left (a second either way forgiven), checking
// on the way that the bar never goes back and ends full.
static double worst_error(const ProgressJob &job, const Pass passes[2], const char *what) {
    std::vector<double> seconds[2];
    double pass_total[2] = {0, 0};
    for (int32_t pass = 0; pass < job.passes; pass++) {
        seconds[pass] = picture_seconds(passes[pass], job.total);
        for (double s : seconds[pass]) pass_total[pass] += s;
    }
    double total_seconds = pass_total[0] + pass_total[1];
    double worst = 0, last_fraction = 0;
    for (int32_t pass = 0; pass < job.passes; pass++) {
        ProgressPoint point = {pass, 0, 0, 0, 0, pass == 1 ? pass_total[0] : 0};
        double elapsed_in_pass = 0;
        for (int32_t done = 1; done <= job.total; done++) {
            elapsed_in_pass += seconds[pass][(size_t)done - 1];
            progress_advance(&job, &point, done, elapsed_in_pass);
            double fraction = progress_fraction(&job, &point);
            EXPECT_GE(fraction, last_fraction) << what << ": the bar went back at pass " << pass << ", " << done;
            last_fraction = fraction;
            double elapsed = (pass == 1 ? pass_total[0] : 0) + elapsed_in_pass;
            double truth = total_seconds - elapsed;
            if (elapsed < total_seconds / 10 || truth <= 0) continue;
            double error = fabs(progress_seconds_left(&job, &point) - truth);
            if (error > 1 && error / truth > worst) worst = error / truth;
        }
    }
    EXPECT_DOUBLE_EQ(last_fraction, 1.0) << what;
    return worst;
}

TEST(CaptureProgress, EstimatesTheWholeJobWithinAFifthOnceATenthIsDone) {
    struct Case {
        const char *what;
        ProgressJob job;
        Pass passes[2];
    } cases[] = {
        {"one pass, steady", {600, 1, 0, nullptr}, {{0, 0, 0.5, nullptr}, {}}},
        {"one pass, a slow start", {8520, 1, 0, nullptr}, {{120, 0.6, 0.25, nullptr}, {}}},
        {"two passes as guessed", {1000, 2, 1.1, nullptr}, {{0, 0, 1.0, nullptr}, {0, 0, 1.1, nullptr}}},
        // The second pass a tenth off the guess either way (as measured for
        // --scale 2 and 3), both passes with slow starts.
        {"two passes, the second quicker",
         {3000, 2, 1.0, nullptr},
         {{60, 0.75, 0.25, nullptr}, {40, 0.6, 0.225, nullptr}}},
        {"two passes, the second slower",
         {3000, 2, 1.0, nullptr},
         {{60, 0.75, 0.25, nullptr}, {40, 0.6, 0.275, nullptr}}},
    };
    for (const Case &c : cases) EXPECT_LE(worst_error(c.job, c.passes, c.what), 0.2) << c.what;
}

TEST(CaptureProgress, WeighsTheSecondPassByItsPicturesWork) {
    // As over 60-70 s of the demo: the pictures grow busy, their lossless
    // bytes 60 times larger at the end than at the start, and the encoder
    // slows with them. The passes take equal times, as guessed.
    enum { TOTAL = 600 };
    static int64_t work[TOTAL + 1];
    for (int32_t k = 0; k < TOTAL; k++) work[k + 1] = work[k] + 2000 + 200 * k;
    double per_work = 0.25 * TOTAL / (double)work[TOTAL];
    Pass passes[2] = {{20, 0.5, 0.25, nullptr}, {0, 0, per_work, work}};
    ProgressJob weighed = {TOTAL, 2, 1.0, work};
    EXPECT_LE(worst_error(weighed, passes, "weighed by the intermediate's bytes"), 0.2);
    // Counting pictures alike instead goes wrong by far more: the check
    // above is one that weighing decides.
    ProgressJob alike = {TOTAL, 2, 1.0, nullptr};
    EXPECT_GT(worst_error(alike, passes, "every picture alike"), 0.4);
}

TEST(CaptureProgress, CountsTheSecondPassBeforeItStarts) {
    ProgressJob job = {1000, 2, 1.5, nullptr};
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
