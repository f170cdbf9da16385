// The capture's clock: the sound each frame follows, the renderer's pacing
// replayed, the span a command line asks for and where the demo ends.
// Expected values are worked out by hand from the rule: frame k at N fps
// follows the fewest 1024-frame calls that reach k x 44100 / N + 1024 frames.
#include "plan.h"

#include <gtest/gtest.h>

TEST(CaptureClock, FramesFollowWholeDeviceCallsAndFloorTheirMilliseconds) {
    struct Case {
        int32_t frame, fps;
        int32_t calls, ms;
        int64_t audio_frame;
    } cases[] = {
        {0, 60, 1, 0, 0},                // 1024 frames: exactly one call
        {1, 60, 2, 16, 735},             // 1759 frames: a second call
        {1024, 60, 736, 17066, 752640},  // 735 x 1024 + 1024 = 736 calls exactly, not 737
        {1025, 60, 737, 17083, 753375},
        {1, 24, 3, 41, 1837},  // 1837.5 audio frames: floored; 2861.5 frames: 3 calls
        {1, 7, 8, 142, 6300},  // 6300 + 1024 = 7324 frames: 7.15 calls, so 8
        {8523, 60, 6119, 142050, 6264405},
        {8524, 60, 6120, 142066, 6265140},  // the first frame past sample 6266752
    };
    for (const Case &c : cases) {
        Moment t = video_moment(c.frame, c.fps);
        EXPECT_EQ(moment_calls(t), c.calls) << "frame " << c.frame << " at " << c.fps;
        EXPECT_EQ(moment_ms(t), c.ms) << "frame " << c.frame << " at " << c.fps;
        EXPECT_EQ(moment_audio_frame(t), c.audio_frame) << "frame " << c.frame << " at " << c.fps;
    }
}

TEST(CaptureClock, PacingDrawsNineMillisecondsAfterTheLastDrawnFrame) {
    struct Case {
        int32_t fps;
        const char *drawn;  // frames 0..11, '1' drawn
    } cases[] = {
        {60, "011111111111"},   // 16-17 ms apart; frame 0 comes at 0 ms, before the first 9
        {111, "011111111111"},  // 9-10 ms apart: still every one
        {200, "001010101010"},  // 5 ms apart: every second one
        {120, "001101101101"},  // 8-9 ms apart: two of every three
    };
    for (const Case &c : cases) {
        int32_t last_ms = 0;
        for (int32_t k = 0; k < 12; k++)
            EXPECT_EQ(pacing_due(&last_ms, moment_ms(video_moment(k, c.fps))), c.drawn[k] == '1')
                << "frame " << k << " at " << c.fps << " fps";
    }
}

TEST(CapturePlan, SpansSnapToTheFrameGridAndStartAsAFullRunReachesThem) {
    struct Case {
        int32_t fps, from_ms, to_ms;
        PlanResult result;
        int32_t first, end, primer, demo_last;
    } cases[] = {
        {60, 0, -1, PLAN_OK, 0, 8525, -1, 8524},            // the whole demo, its last frame included
        {10, 2000, 3000, PLAN_OK, 20, 30, 19, 1421},        // every frame is drawn: the one before primes
        {10, 2001, 2999, PLAN_OK, 21, 30, 20, 1421},        // from rounds up, to too (frame 29 is before 2.999)
        {200, 15, 50, PLAN_OK, 3, 10, 2, 28412},            // frame 3 is not due: it repeats frame 2
        {200, 20, 50, PLAN_OK, 4, 10, 2, 28412},            // frame 4 is due, 9 ms after frame 2
        {10, 0, 200000, PLAN_OK, 0, 1422, -1, 1421},        // a --to past the end stops with the demo
        {10, 142100, -1, PLAN_OK, 1421, 1422, 1420, 1421},  // the last frame alone
        {10, 142101, -1, PLAN_AFTER_END, 1422, 1422, 1421, 1421},
        {10, 1010, 1020, PLAN_EMPTY, 11, 11, 10, 1421},  // no frame between 1.01 and 1.02 s
        {10, 3000, 3000, PLAN_EMPTY, 30, 30, 29, 1421},
    };
    for (const Case &c : cases) {
        VideoPlan plan;
        Moment to = c.to_ms < 0 ? Moment{0, 0} : ms_moment(c.to_ms);
        EXPECT_EQ(plan_video(c.fps, ms_moment(c.from_ms), to, &plan), c.result) << c.fps << " fps from " << c.from_ms;
        EXPECT_EQ(plan.first, c.first) << c.fps << " fps from " << c.from_ms;
        EXPECT_EQ(plan.end, c.end) << c.fps << " fps from " << c.from_ms;
        EXPECT_EQ(plan.primer, c.primer) << c.fps << " fps from " << c.from_ms;
        EXPECT_EQ(plan.demo_last, c.demo_last) << c.fps << " fps from " << c.from_ms;
    }
}

TEST(CapturePlan, TheDemoEndsOnceTheMixerPassesSample6266752) {
    // 44100 t / 1000 + 1024 must exceed 6119 calls: t > 142059.68 ms.
    EXPECT_EQ(demo_end_moment_ms(), 142060);
    EXPECT_LT(moment_calls(ms_moment(142059)) * DEVICE_FRAMES, DEMO_END_FRAME);
    EXPECT_GE(moment_calls(ms_moment(142060)) * DEVICE_FRAMES, DEMO_END_FRAME);
    VideoPlan plan;
    plan_video(60, Moment{0, 1}, Moment{0, 0}, &plan);
    EXPECT_EQ(plan.demo_last, 8524);  // 142.0667 s
}

TEST(CapturePlan, MomentsAsTheCommandLineGivesThem) {
    struct Case {
        const char *text;
        Moment expected;
    } cases[] = {
        {"75.5", {151, 2}},
        {"1.", {1, 1}},  // as the web page's ?start=1.
        {".25", {1, 4}},
        {"62.183", {62183, 1000}},
        {"0.000000001", {1, 1000000000}},
        {"row:544", {544 * SONG_ROW_FRAMES, AUDIO_SAMPLE_RATE}},
        {"bar:34", {544 * SONG_ROW_FRAMES, AUDIO_SAMPLE_RATE}},  // 65.28 s
        {"3731@60", {3731, 60}},
        {"0@1", {0, 1}},
        {"999.999", {999999, 1000}},
        {"1000", {MAX_MOMENT_SECONDS, 1}},  // held: long after the end
        {"bar:2147483647", {MAX_MOMENT_SECONDS, 1}},
        {"2147483647@1", {MAX_MOMENT_SECONDS, 1}},
    };
    for (const Case &c : cases) {
        Moment t = {-1, 1};
        ASSERT_TRUE(parse_moment(c.text, &t)) << c.text;
        EXPECT_EQ(moment_compare(t, c.expected), 0) << c.text << ": " << t.num << "/" << t.den;
    }
    for (const char *text : {"", "-1", "1e3", " 1", "0x10", "row:", "bar:-1", "3731@", "@60", "3731@0", "3731@241",
                             "1.5@60", "3731@60@1", "inf", "4294967296"}) {
        Moment t = {7, 1};
        EXPECT_FALSE(parse_moment(text, &t)) << text;
        EXPECT_EQ(t.num, 7) << text << ": left alone";
    }
}

TEST(CapturePlan, MomentsCompareExactly) {
    struct Case {
        Moment a, b;
        int32_t expected;
    } cases[] = {
        {{3731, 60}, {62183, 1000}, 1},  // 62.18333 s is after 62.183 s
        {{1, 3}, {333333333, 1000000000}, 1},
        {{2, 6}, {1, 3}, 0},
        {{65280, 1000}, {544 * SONG_ROW_FRAMES, AUDIO_SAMPLE_RATE}, 0},
        {{999999999, 1000000000}, {1, 1}, -1},  // one nanosecond before a whole second
        {{MAX_MOMENT_SECONDS, 1}, {141, 1}, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(moment_compare(c.a, c.b), c.expected)
            << c.a.num << "/" << c.a.den << " vs " << c.b.num << "/" << c.b.den;
        EXPECT_EQ(moment_compare(c.b, c.a), -c.expected)
            << c.b.num << "/" << c.b.den << " vs " << c.a.num << "/" << c.a.den;
    }
}

TEST(CapturePlan, SpansFromRowsAndFramesOfARate) {
    VideoPlan plan;
    Moment from, to;
    ASSERT_TRUE(parse_moment("bar:34", &from) && parse_moment("row:560", &to));
    ASSERT_EQ(plan_video(60, from, to, &plan), PLAN_OK);
    EXPECT_EQ(plan.first, 3917);  // 65.28 s x 60 = 3916.8, rounded up
    EXPECT_EQ(plan.end, 4032);    // row 560: 67.2 s, frame 4032 itself, which the span stops before
    ASSERT_TRUE(parse_moment("3731@60", &from) && parse_moment("3732@60", &to));
    ASSERT_EQ(plan_video(60, from, to, &plan), PLAN_OK);
    EXPECT_EQ(plan.first, 3731);
    EXPECT_EQ(plan.end, 3732);
}
