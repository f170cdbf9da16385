// render_frame against the recording OpenGL layer: pacing, the song position,
// the scene in force, the exact calls of a frame, the opening glow and the end.
#include "expected_calls.h"
#include "gl_record.h"
#include "layers.h"
#include "synth.h"
#include "visuals.h"

#include <gtest/gtest.h>

namespace {

// The song frame heard when song row `row` begins.
int64_t frame_at_row(int32_t row) { return (int64_t)row * 5292; }

class RenderFrame : public ::testing::Test {
protected:
    void SetUp() override {
        visuals_restart();
        gl_record_reset();
    }
    // Draws a frame at `ms` whatever the pacing, at the given song frame,
    // without sound.
    int draw_at(int32_t ms, int64_t heard) {
        last_frame_ms = ms - FRAME_INTERVAL_MS;
        gl_record_reset();
        return render_frame_at(ms, heard, nullptr);
    }
};

TEST_F(RenderFrame, DrawsNineMillisecondsAfterTheLastDrawnFrameAndNotBefore) {
    struct Call {
        int32_t ms;
        int drawn;
    };
    const Call calls[] = {
        {0, 0},   {8, 0},   {9, 1},  // the first frame needs ms >= 9
        {17, 0},  {100, 1}, {108, 0}, {108, 0},
        {109, 1}, {117, 0}, {200, 1},  // not on a grid: 9 ms after the last drawn one
    };
    int32_t last_drawn = 0;
    for (const Call &call : calls) {
        gl_record_reset();
        EXPECT_EQ(render_frame_at(call.ms, 0, nullptr), call.drawn) << "ms " << call.ms;
        if (call.drawn) {
            last_drawn = call.ms;
            EXPECT_FALSE(gl_calls.empty()) << "ms " << call.ms;
        } else {
            EXPECT_TRUE(gl_calls.empty()) << "a frame that is not due makes no OpenGL call, ms " << call.ms;
        }
        EXPECT_EQ(last_frame_ms, last_drawn) << "ms " << call.ms;
    }
}

TEST_F(RenderFrame, PicksTheSceneOfTheSongPositionAtRowBoundaries) {
    struct Case {
        int64_t heard;
        int32_t block8;
        uint8_t layers;
        float spin;
        int8_t tint;
    };
    const Case cases[] = {
        {-1024, 0, LAYER_SCOPE, -1, 0},  // before the first buffer has been heard
        {-1, 0, LAYER_SCOPE, -1, 0},
        {0, 0, LAYER_SCOPE, -1, 0},
        {frame_at_row(128) - 1, 15, LAYER_SCOPE, -1, 0},
        {frame_at_row(128), 16, LAYER_SCOPE, 1, 0},
        {frame_at_row(256) - 1, 31, LAYER_SCOPE, 1, 0},
        {frame_at_row(256), 32, LAYER_PORTRAIT | LAYER_HALF_PLANE, -2, 48},
        {frame_at_row(368), 46, LAYER_PORTRAIT | LAYER_HALF_PLANE, 22, 48},
        {frame_at_row(384), 48, LAYER_SCOPE | LAYER_PORTRAIT, 3, 48},
        {frame_at_row(512) - 1, 63, LAYER_SCOPE | LAYER_PORTRAIT, 3, 48},
        {frame_at_row(512), 64, LAYER_RINGS, 0, 0},
        {frame_at_row(624), 78, LAYER_RINGS, 0, 0},
        {frame_at_row(704), 88, LAYER_SCOPE | LAYER_PORTRAIT, 3, 51},
        {frame_at_row(736), 92, LAYER_PORTRAIT | LAYER_HALF_PLANE | LAYER_RINGS, -3, 53},
        {frame_at_row(992), 124, LAYER_HALF_PLANE | LAYER_RINGS, -1, 0},
        {frame_at_row(1183), 147, LAYER_HALF_PLANE | LAYER_RINGS, -1, 0},  // the last shown row
        {frame_at_row(2032) - 1, 253, LAYER_HALF_PLANE | LAYER_RINGS, -1, 0},
        {frame_at_row(2032), 254, 0, 0, 0},  // block16 127: the final row, nothing drawn
        {frame_at_row(4000), 500, 0, 0, 0},  // the walk never leaves the table
    };
    for (const Case &c : cases) {
        ASSERT_EQ(draw_at(1000, c.heard), 1);
        EXPECT_EQ(frame_block8, c.block8) << "song frame " << c.heard;
        EXPECT_EQ(frame_layers, c.layers) << "song frame " << c.heard;
        EXPECT_EQ(frame_spin, c.spin) << "song frame " << c.heard;
        EXPECT_EQ(frame_tint, c.tint) << "song frame " << c.heard;
    }
}

TEST(Timeline, HoldsTheTwentyOneScenesInSongOrder) {
    const TimelineRow rows[TIMELINE_ROWS] = {
        {0, 1, -1, 0, 0, 0},    {8, 1, 1, 0, 0, 0},      {16, 6, -2, 15, 1, 48}, {20, 6, 4, 10, 4, 0},
        {22, 6, -6, 30, 4, 48}, {23, 6, 22, 30, 4, 48},  {24, 3, 3, 25, 3, 48},  {32, 8, 0, 80, 1, 0},
        {34, 9, -3, 127, 1, 0}, {39, 8, 0, 80, 1, 0},    {40, 14, 2, 20, 5, 48}, {42, 14, -3, 10, 5, 32},
        {44, 3, 3, 20, 5, 51},  {46, 14, -3, 30, 5, 53}, {48, 12, 1, 0, 0, 0},   {54, 12, -2, 10, 5, 0},
        {56, 12, 2, 10, 5, 0},  {58, 12, -2, 10, 5, 0},  {60, 12, 2, 10, 5, 0},  {62, 12, -1, 0, 0, 0},
        {127, 0, 0, 0, 0, 0},
    };
    EXPECT_EQ(sizeof timeline, 126u);
    for (int i = 0; i < TIMELINE_ROWS; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(timeline[i].start, rows[i].start);
        EXPECT_EQ(timeline[i].layers, rows[i].layers);
        EXPECT_EQ(timeline[i].spin, rows[i].spin);
        EXPECT_EQ(timeline[i].gain, rows[i].gain);
        EXPECT_EQ(timeline[i].step, rows[i].step);
        EXPECT_EQ(timeline[i].tint, rows[i].tint);
    }
}

// The whole frame, call for call, for every kind of scene. Without sound the
// scope and the rings draw only their transforms here; their lines are
// checked with samples in layers_test.cpp.
TEST_F(RenderFrame, MakesExactlyTheCallsOfEachKindOfScene) {
    struct Case {
        const char *scene;
        int32_t song_row;
        int32_t ms;
    };
    const Case cases[] = {
        {"row 0: scope, opening glow", 0, 4321},
        {"row 2: half-plane, portrait", 256, 31000},
        {"row 3: black tint", 320, 38500},
        {"row 6: scope, five approaching portraits", 400, 47000},
        {"row 7: rings without spin", 512, 62000},
        {"row 8: scope, rings, brightest glow", 544, 65500},
        {"row 10: half-plane, rings, portrait", 640, 77000},
        {"row 12: scope, portrait, orange tint", 704, 85000},
        {"row 14: half-plane, rings, no glow", 768, 93000},
        {"final row: nothing", 2032, 250000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scene);
        ASSERT_EQ(draw_at(c.ms, frame_at_row(c.song_row)), 1);
        int32_t block8 = c.song_row / 8;
        const TimelineRow *row = &timeline[0];
        for (const TimelineRow &r : timeline)
            if (r.start <= block8 / 2) row = &r;
        uint8_t layers = (uint8_t)row->layers;

        std::vector<GlCall> want;
        expected::set_up(want);
        if (layers & LAYER_SCOPE) expected::scope(want, c.ms, row->spin, nullptr);
        if (layers & LAYER_HALF_PLANE) expected::half_plane(want, c.ms, row->spin);
        if (layers & LAYER_RINGS) expected::rings(want, c.ms, row->spin, layers & LAYER_HALF_PLANE, nullptr);
        if (layers & LAYER_PORTRAIT) expected::portrait(want, portrait_shape, c.ms, block8, row->tint);
        if (block8 <= 31)
            expected::feedback(want, c.ms * (1.0 / 18000), 0.012);
        else
            expected::feedback(want, row->gain * 0.01, row->step * 0.01);

        ASSERT_EQ(gl_calls.size(), want.size());
        for (size_t i = 0; i < want.size(); i++) ASSERT_EQ(gl_calls[i], want[i]) << "call " << i;
    }
}

TEST_F(RenderFrame, SetsUpTheFrameBeforeAnyLayerAndEndsWithTheGlow) {
    ASSERT_EQ(draw_at(50000, frame_at_row(640)), 1);  // row 10: three layers
    std::vector<GlCall> want;
    expected::set_up(want);
    ASSERT_GE(gl_calls.size(), want.size());
    EXPECT_EQ(std::vector<GlCall>(gl_calls.begin(), gl_calls.begin() + want.size()), want);
    std::vector<GlCall> glow;
    expected::feedback(glow, 0.2, 0.05);
    ASSERT_GE(gl_calls.size(), glow.size());
    EXPECT_EQ(std::vector<GlCall>(gl_calls.end() - glow.size(), gl_calls.end()), glow);
}

TEST_F(RenderFrame, FadesTheGlowInWithWallClockTimeOverTheOpening) {
    struct Case {
        int32_t song_row;
        int32_t ms;
        double gain, step;
    };
    const Case cases[] = {
        {0, 9, 9 / 18000.0, 0.012},
        {100, 9000, 0.5, 0.012},
        {255, 18000, 1.0, 0.012},              // block8 31, the opening's last
        {255, 40000, 40000 / 18000.0, 0.012},  // slow audio: the fade goes on growing
        {256, 18000, 0.15, 0.01},              // block8 32: row 2's own glow
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.song_row);
        ASSERT_EQ(draw_at(c.ms, frame_at_row(c.song_row)), 1);
        EXPECT_FLOAT_EQ(feedback_gain, (float)c.gain);
        EXPECT_EQ(feedback_step, (float)c.step);
        GlCall grey = gl_calls_named("glColor3f").back();
        ASSERT_EQ(grey.args.size(), 3u);
        for (double component : grey.args) EXPECT_FLOAT_EQ((float)component, (float)(c.gain * 0.2));
        std::vector<GlCall> steps = gl_calls_named("glTranslatef");
        EXPECT_EQ(steps.back(), gl_call("glTranslatef", {0, 0, (float)c.step}));
    }
}

TEST_F(RenderFrame, EndsTheDemoFromSongRow1184AndStillDrawsThatFrame) {
    ASSERT_EQ(draw_at(140000, frame_at_row(1184) - 1), 1);  // block8 147
    EXPECT_EQ(quit_requested, 0);
    EXPECT_EQ(draw_at(140100, frame_at_row(1184)), 1);  // block8 148
    EXPECT_EQ(quit_requested, 1);
    EXPECT_FALSE(gl_calls_named("glCopyTexSubImage2D").empty()) << "the last frame is drawn whole";
    EXPECT_EQ(DEMO_END_FRAME, 6266752);
    EXPECT_EQ(DEMO_END_FRAME, POSITION_LAG_FRAMES + frame_at_row(1184));
    EXPECT_EQ(DEMO_DEVICE_BUFFERS, 6120) << "the tools play the demo in as many device buffers";
}

// A tool or test may draw on past the end: every frame there adds one, and
// the flag must not wrap back to 0 (which would let a frame loop run on).
TEST_F(RenderFrame, QuitRequestStopsAt255PastTheEnd) {
    for (int32_t frame = 1; frame <= 300; frame++) {
        ASSERT_EQ(draw_at(150000 + frame * 10, frame_at_row(1200)), 1);
        ASSERT_EQ(quit_requested, frame < 255 ? frame : 255) << "frame " << frame;
    }
}

// "Play again" and the benchmarks start over: after the end, with the last
// frame late in the song, the pacing is back at its start (a frame is due at
// 9 ms, not before) and the flag is down.
TEST_F(RenderFrame, RestartBeginsThePacingAgainAndLowersTheFlag) {
    ASSERT_EQ(draw_at(140100, frame_at_row(1184)), 1);
    ASSERT_EQ(quit_requested, 1);
    visuals_restart();
    EXPECT_EQ(quit_requested, 0);
    EXPECT_EQ(render_frame_at(8, 0, nullptr), 0) << "a frame before 9 ms";
    EXPECT_EQ(render_frame_at(9, 0, nullptr), 1) << "the first frame of a new play";
    EXPECT_EQ(render_frame_at(17, 0, nullptr), 0);
    EXPECT_EQ(quit_requested, 0);
}

TEST_F(RenderFrame, WithoutAudioStaysInTheFirstSceneAndNeverEnds) {
    for (int32_t ms = 9; ms < 400000; ms += 997) {
        ASSERT_EQ(draw_at(ms, 0), 1);
        ASSERT_EQ(frame_layers, LAYER_SCOPE);
        ASSERT_TRUE(gl_calls_named("glVertex3f").size() == 80u) << "only the glow's quads, ms " << ms;
    }
    EXPECT_EQ(quit_requested, 0);
}

}  // namespace

namespace {

// Hours past the end point a position or clock can pass 2^31; the renderer
// keeps its arithmetic inside 64 bits there (an ASan/UBSan build checks it).
TEST_F(RenderFrame, PositionAndClockPastTwoToThe31StayInTheirRange) {
    last_frame_ms = INT32_MAX - 4;
    EXPECT_EQ(render_frame_at(INT32_MAX, 0, nullptr), 0) << "less than 9 ms after the last frame";
    struct Case {
        int64_t heard;
        int32_t block8;
        uint8_t quit;
    };
    const Case cases[] = {
        {(int64_t)INT32_MIN + 100 - POSITION_LAG_FRAMES, 0, 0},  // a wrapped counter reads as the opening
        {INT64_MAX, INT32_MAX / 8, 1},                           // the last row a 32-bit count holds
    };
    for (const Case &c : cases) {
        visuals_restart();
        ASSERT_EQ(render_frame_at(1000, c.heard, nullptr), 1);
        EXPECT_EQ(frame_block8, c.block8) << "song frame " << c.heard;
        EXPECT_EQ(quit_requested, c.quit) << "song frame " << c.heard;
    }
}

}  // namespace
