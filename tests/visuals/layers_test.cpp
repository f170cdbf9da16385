// The layer steps and the glow against the recording OpenGL layer, with the
// frame values set directly and a known audio snapshot.
#include "layers.h"
#include "expected_calls.h"
#include "gl_record.h"
#include "visuals.h"

#include <gtest/gtest.h>

#include <math.h>

namespace {

// A snapshot whose every value tells where it was read from: value i is i,
// so a vertex's height names the sample behind it.
struct NumberedSamples {
    int16_t values[2048];
    NumberedSamples() {
        for (int i = 0; i < 2048; i++) values[i] = (int16_t)i;
    }
};
const NumberedSamples numbered;

class Layers : public ::testing::Test {
protected:
    void SetUp() override {
        frame_ms = 0;
        frame_block8 = 0;
        frame_layers = 0;
        frame_spin = 0;
        frame_tint = 0;
        frame_samples = numbered.values;
        gl_record_reset();
    }
};

// The vertices of the first line strip, as the sample numbers they show.
std::vector<int> first_strip_sample_numbers() {
    std::vector<int> numbers;
    bool inside = false;
    for (const GlCall &call : gl_calls) {
        if (call.name == "glBegin") inside = true;
        if (call.name == "glEnd") break;
        if (inside && call.name == "glVertex3f") numbers.push_back((int)lround(call.args[1] / 0.000005));
    }
    return numbers;
}

TEST_F(Layers, ScopeSpanGrowsOverFifteenSecondsThenCoversTheBuffer) {
    struct Case {
        int32_t ms;
        int vertices;
        int first_value, last_value;
        double first_x, last_x;
    };
    const Case cases[] = {
        {14, 0, 0, 0, 0, 0},                        // span 0: empty strips
        {1000, 5, 990, 1054, -0.085, 0.075},        // span 68
        {14999, 64, 513, 1521, -1.27875, 1.24125},  // span 1023: odd (right) values
        {15000, 128, 0, 2032, -2.56, 2.52},         // span 2048: even (left) values
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ms);
        gl_record_reset();
        frame_ms = c.ms;
        draw_scope();
        EXPECT_EQ(gl_calls_named("glBegin").size(), 10u);
        EXPECT_EQ(gl_calls_named("glEnd").size(), 10u);
        ASSERT_EQ(gl_calls_named("glVertex3f").size(), 10u * c.vertices);
        std::vector<int> numbers = first_strip_sample_numbers();
        ASSERT_EQ((int)numbers.size(), c.vertices);
        if (c.vertices == 0) continue;
        EXPECT_EQ(numbers.front(), c.first_value);
        EXPECT_EQ(numbers.back(), c.last_value);
        for (size_t i = 1; i < numbers.size(); i++) EXPECT_EQ(numbers[i] - numbers[i - 1], 16);
        std::vector<GlCall> vertices = gl_calls_named("glVertex3f");
        EXPECT_FLOAT_EQ((float)vertices.front().args[0], (float)c.first_x);
        EXPECT_FLOAT_EQ((float)vertices[c.vertices - 1].args[0], (float)c.last_x);
    }
}

TEST_F(Layers, ScopeMakesExactlyTheCallsOfItsRules) {
    struct Case {
        int32_t ms;
        float spin;
    };
    for (Case c : {Case{700, -1}, Case{20000, 3}, Case{15000, -3}}) {
        SCOPED_TRACE(c.ms);
        gl_record_reset();
        frame_ms = c.ms;
        frame_spin = c.spin;
        draw_scope();
        std::vector<GlCall> want;
        expected::scope(want, c.ms, c.spin, numbered.values);
        EXPECT_EQ(gl_calls, want);
    }
    // Ten stacked lines from y -0.9 up, blue growing line by line.
    std::vector<GlCall> colours = gl_calls_named("glColor3f");
    ASSERT_EQ(colours.size(), 10u);
    EXPECT_EQ(colours[0], gl_call("glColor3f", {1, (float)0.6, 0}));
    EXPECT_EQ(colours[9], gl_call("glColor3f", {1, (float)0.6, (float)0.45}));
    EXPECT_EQ(gl_calls[0], gl_call("glRotatef", {-450, 0, 0, 1}));  // 15000 ms x -3 x 0.01
}

TEST_F(Layers, RingsAreYellowOrSplitBlackWhereTheHalfPlaneIs) {
    const GlCall black = gl_call("glColor3f", {0, 0, 0});
    const GlCall yellow = gl_call("glColor3f", {1, (float)0.9, (float)0.1});
    for (uint8_t layers :
         {uint8_t(LAYER_RINGS), uint8_t(LAYER_RINGS | LAYER_SCOPE), uint8_t(LAYER_RINGS | LAYER_HALF_PLANE),
          uint8_t(LAYER_RINGS | LAYER_HALF_PLANE | LAYER_PORTRAIT)}) {
        SCOPED_TRACE(int(layers));
        gl_record_reset();
        frame_layers = layers;
        draw_rings();
        std::vector<GlCall> colours = gl_calls_named("glColor3f");
        ASSERT_EQ(colours.size(), 12u * 128);
        bool split = layers & LAYER_HALF_PLANE;
        for (int ring = 0; ring < 12; ring++)
            for (int vertex = 0; vertex < 128; vertex++)
                ASSERT_EQ(colours[ring * 128 + vertex], split && vertex < 64 ? black : yellow)
                    << "ring " << ring << " vertex " << vertex;
    }
}

TEST_F(Layers, RingsMakeExactlyTheCallsOfTheirRules) {
    int16_t loud[2048] = {};
    loud[0] = 32767;    // ring vertex 0 of every ring, pushed out
    loud[16] = -32768;  // vertex 1, pulled in
    loud[1] = 32767;    // a right value: never read
    struct Case {
        int32_t ms;
        float spin;
        uint8_t layers;
        const int16_t *samples;
    };
    const Case cases[] = {
        {61500, 0, LAYER_RINGS, loud},  // no spin: unrotated
        {93000, 1, LAYER_HALF_PLANE | LAYER_RINGS, numbered.values},
        {80000, -3, LAYER_PORTRAIT | LAYER_HALF_PLANE | LAYER_RINGS, loud},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ms);
        gl_record_reset();
        frame_ms = c.ms;
        frame_spin = c.spin;
        frame_layers = c.layers;
        frame_samples = c.samples;
        draw_rings();
        std::vector<GlCall> want;
        expected::rings(want, c.ms, c.spin, c.layers & LAYER_HALF_PLANE, c.samples);
        EXPECT_EQ(gl_calls, want);
    }
    // Hand-worked anchors: ring 0 starts at the top, 0.2 + 32767e-5 out; ring
    // 11 starts 11 steps of 2 pi / 1024 clockwise from the top.
    frame_samples = loud;
    frame_ms = 0;
    frame_layers = LAYER_RINGS;
    gl_record_reset();
    draw_rings();
    std::vector<GlCall> vertices = gl_calls_named("glVertex3f");
    EXPECT_EQ(vertices[0], gl_call("glVertex3f", {0, (float)0.52767, 0}));
    EXPECT_FLOAT_EQ((float)vertices[11 * 128].args[0], (float)(sin(11 * M_PI / 512) * (11 / 3.0 + 0.2 + 0.32767)));
    EXPECT_FLOAT_EQ((float)vertices[1].args[1], (float)(cos(8 * M_PI / 512) * (0.2 - 0.32768)));
    EXPECT_EQ(gl_calls[2], gl_call("glRotatef", {0, 0, (float)0.3, 1}));
}

TEST_F(Layers, SoundLayersDrawNothingBeforeTheFirstAudioCallback) {
    frame_samples = nullptr;
    frame_ms = 20000;
    frame_spin = 2;
    frame_layers = LAYER_SCOPE | LAYER_RINGS | LAYER_HALF_PLANE;
    draw_scope();
    draw_rings();
    std::vector<GlCall> want;
    expected::scope(want, 20000, 2, nullptr);
    expected::rings(want, 20000, 2, true, nullptr);
    EXPECT_EQ(gl_calls, want);
    EXPECT_EQ(gl_calls.size(), 5u);
}

TEST_F(Layers, HalfPlaneAndRingsShareOneTurningTransform) {
    frame_ms = 1234;
    frame_spin = 22;
    draw_half_plane();
    std::vector<GlCall> want;
    expected::half_plane(want, 1234, 22);
    EXPECT_EQ(gl_calls, want);
    std::vector<GlCall> plane(gl_calls.begin(), gl_calls.begin() + 3);
    gl_record_reset();
    draw_rings();
    EXPECT_EQ(std::vector<GlCall>(gl_calls.begin(), gl_calls.begin() + 3), plane);
    EXPECT_EQ(plane[2], gl_call("glRotatef", {(float)2714.8, 0, (float)0.3, 1}));
}

// Where each copy of the portrait stands: one glTranslatef per copy drawn.
TEST_F(Layers, PortraitBobsAloneOrStepsNearerInARowOfFive) {
    struct Case {
        int32_t block8;
        int32_t ms;
        std::vector<double> z;  // per copy drawn; one copy stands at x 0
    };
    const double bob = (float)(0.7 * sin(4321 / 150.0) - 1.2);
    const Case cases[] = {
        {0, 0, {-1.2}},  // ms 0: the middle of the bob
        {47, 4321, {bob}},
        {48, 4321, {-3.3, -3.3, -3.3, -3.3, -3.3}},
        {51, 4321, {-3.3, -3.3, -3.3, -3.3, -3.3}},
        {52, 4321, {-2.45, -2.45, -2.45, -2.45, -2.45}},
        {56, 4321, {-1.6, -1.6, -1.6, -1.6, -1.6}},
        {60, 4321, {-0.75, -0.75, -0.75, -0.75, -0.75}},
        {63, 4321, {-0.75, -0.75, -0.75, -0.75, -0.75}},
        {64, 4321, {bob}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.block8);
        gl_record_reset();
        frame_block8 = c.block8;
        frame_ms = c.ms;
        draw_portrait();
        EXPECT_EQ(gl_calls_named("glLoadIdentity").size(), 5u);
        std::vector<GlCall> places = gl_calls_named("glTranslatef");
        ASSERT_EQ(places.size(), c.z.size());
        for (size_t k = 0; k < places.size(); k++) {
            double x = places.size() == 1 ? 0 : -3.2 + 1.6 * (double)k;
            EXPECT_FLOAT_EQ((float)places[k].args[0], (float)x);
            EXPECT_EQ(places[k].args[1], 0);
            EXPECT_FLOAT_EQ((float)places[k].args[2], (float)c.z[k]);
        }
        EXPECT_EQ(gl_calls_named("glBegin").size(), 37 * c.z.size());
        EXPECT_EQ(gl_calls_named("glVertex3f").size(), 142 * c.z.size());
    }
}

TEST_F(Layers, PortraitMakesExactlyTheCallsOfItsRules) {
    for (int32_t block8 : {30, 50, 61}) {
        SCOPED_TRACE(block8);
        gl_record_reset();
        frame_block8 = block8;
        frame_ms = 7777;
        frame_tint = 48;
        draw_portrait();
        std::vector<GlCall> want;
        expected::portrait(want, portrait_shape, 7777, block8, 48);
        EXPECT_EQ(gl_calls, want);
    }
}

TEST_F(Layers, PortraitShadowsTakeTheTintColour) {
    struct Case {
        int8_t tint;
        double red, green;
    };
    const Case cases[] = {
        {0, 0, 0},         {48, 6 / 7.0, 0}, {32, 4 / 7.0, 0}, {51, 6 / 7.0, 3 / 7.0}, {53, 6 / 7.0, 5 / 7.0},
        {63, 1, 1},         // 7/7: full red and green
        {-8, -1 / 7.0, 0},  // an arithmetic shift; OpenGL clamps
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.tint));
        gl_record_reset();
        frame_tint = c.tint;
        draw_portrait();
        std::vector<GlCall> colours = gl_calls_named("glColor3f");
        ASSERT_EQ(colours.size(), 37u);
        EXPECT_EQ(colours[0], gl_call("glColor3f", {1, 1, 0.5}));  // the pale head
        for (size_t i = 1; i < colours.size(); i++)
            ASSERT_EQ(colours[i], gl_call("glColor3f", {(float)c.red, (float)c.green, 0})) << "polygon " << i;
    }
}

TEST_F(Layers, PolygonListWalkStopsAtTheEndMarkAndKeepsEmptyPolygons) {
    const uint8_t list[] = {
        0x80,                                      // tinted, no vertex
        0x03, 0x80, 0x7F, 0x00, 0x00, 0x10, 0xF0,  // pale triangle, extreme coordinates
        0x00,                                      // pale, no vertex
        0x81, 0x40, 0xC0,                          // tinted, one vertex
        0xFF,                                      // end
        0x03, 0x01, 0x01, 0x02, 0x02, 0x03, 0x03,  // never read
    };
    draw_polygons(list, 0.25f, 0.5f);
    const GlCall tint = gl_call("glColor3f", {0.25, 0.5, 0});
    const GlCall pale = gl_call("glColor3f", {1, 1, 0.5});
    const GlCall begin = gl_call("glBegin", {GL_POLYGON});
    const GlCall end = gl_call("glEnd");
    std::vector<GlCall> want = {
        tint,
        begin,
        end,
        pale,
        begin,
        gl_call("glVertex3f", {-1, 127 / 128.0, 0}),
        gl_call("glVertex3f", {0, 0, 0}),
        gl_call("glVertex3f", {0.125, -0.125, 0}),
        end,
        pale,
        begin,
        end,
        tint,
        begin,
        gl_call("glVertex3f", {0.5, -0.5, 0}),
        end,
    };
    EXPECT_EQ(gl_calls, want);
}

TEST(PortraitShape, IsAHeadOutlineUnderThirtySixConvexCounterClockwiseShadows) {
    int polygons = 0, vertices = 0;
    int min_x = 127, max_x = -128, min_y = 127, max_y = -128;
    size_t i = 0;
    while (i < sizeof portrait_shape && portrait_shape[i] != 0xFF) {
        int header = portrait_shape[i++];
        int n = header & 0x7F;
        bool tinted = header & 0x80;
        SCOPED_TRACE("polygon " + std::to_string(polygons));
        if (polygons == 0) {
            EXPECT_FALSE(tinted) << "the head outline is pale";
            EXPECT_EQ(n, 5);
        } else {
            EXPECT_TRUE(tinted);
        }
        EXPECT_GE(n, 3);
        EXPECT_LE(n, 8);
        ASSERT_LE(i + 2 * n, sizeof portrait_shape);
        const int8_t *p = (const int8_t *)&portrait_shape[i];
        for (int v = 0; v < n; v++) {
            int x0 = p[2 * v], y0 = p[2 * v + 1];
            int x1 = p[2 * ((v + 1) % n)], y1 = p[2 * ((v + 1) % n) + 1];
            int x2 = p[2 * ((v + 2) % n)], y2 = p[2 * ((v + 2) % n) + 1];
            // A left turn at every corner: convex and counter-clockwise.
            EXPECT_GT((x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0), 0) << "corner " << v + 1;
            min_x = std::min(min_x, x0), max_x = std::max(max_x, x0);
            min_y = std::min(min_y, y0), max_y = std::max(max_y, y0);
        }
        // Turning left at every corner could still wind round twice.
        double winding = 0;
        for (int v = 0; v < n; v++) {
            double a0 = atan2(p[2 * ((v + 1) % n) + 1] - p[2 * v + 1], p[2 * ((v + 1) % n)] - p[2 * v]);
            double a1 =
                atan2(p[2 * ((v + 2) % n) + 1] - p[2 * ((v + 1) % n) + 1], p[2 * ((v + 2) % n)] - p[2 * ((v + 1) % n)]);
            winding += remainder(a1 - a0, 2 * M_PI);
        }
        EXPECT_NEAR(winding, 2 * M_PI, 1e-9);
        i += 2 * n;
        polygons++;
        vertices += n;
    }
    EXPECT_EQ(i, sizeof portrait_shape - 1) << "one end byte, last";
    EXPECT_EQ(portrait_shape[sizeof portrait_shape - 1], 0xFF);
    EXPECT_EQ(sizeof portrait_shape, 322u);
    EXPECT_EQ(polygons, 37);
    EXPECT_EQ(vertices, 142);
    EXPECT_EQ(min_x, -99);
    EXPECT_EQ(max_x, 98);
    EXPECT_EQ(min_y, -125);
    EXPECT_EQ(max_y, 124);
}

TEST(FeedbackTexture, IsCreatedOnceWithItsFixedNameSizeAndFilters) {
    gl_record_reset();
    create_feedback_texture();
    std::vector<GlCall> want = {
        gl_call("glBindTexture", {GL_TEXTURE_2D, 1}),
        gl_call("glPixelStorei", {GL_UNPACK_ALIGNMENT, 1}),
        gl_call("glTexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT}),
        gl_call("glTexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT}),
        gl_call("glTexParameterf", {GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, 9729.0}),
        gl_call("glTexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST}),
        gl_call("glTexImage2D", {GL_TEXTURE_2D, 0, GL_RGBA, 1024, 512, 0, GL_RGB, GL_UNSIGNED_BYTE}),
    };
    EXPECT_EQ(gl_calls, want);
}

TEST(Feedback, AddsTwentyZoomedCopiesWithTheSceneGainAndStep) {
    struct Case {
        float gain, step;
        double grey, last_z;
    };
    const Case cases[] = {
        {1.27f, 0.01f, 0.254, -0.80},  // row 8's brightest glow
        {0.2f, 0.05f, 0.04, -0.04},    // step 5: the last quad just before the near plane
        {1.0f, 0.012f, 0.2, -0.762},   // the opening at 18 s
        {0.0f, 0.0f, 0.0, -0.99},      // no glow: the pass is still made
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.gain);
        gl_record_reset();
        feedback_gain = c.gain;
        feedback_step = c.step;
        draw_feedback();
        std::vector<GlCall> want;
        expected::feedback(want, c.gain, c.step);
        EXPECT_EQ(gl_calls, want);
        EXPECT_FLOAT_EQ((float)gl_calls_named("glColor3f")[0].args[0], (float)c.grey);
        // Quad 19 stands 19 steps in front of quad 0.
        EXPECT_NEAR(-0.99 + 19 * gl_calls_named("glTranslatef")[0].args[2], c.last_z, 1e-6);
    }
}

}  // namespace
