// Real frames: Mesa's OpenGL in a real 640x480 SDL window under the X display
// that DISPLAY names. Each test draws a frame, reads the back buffer and
// checks what a viewer would see. Set ORVANTA_FRAME_DIR to keep every frame
// read as a PPM file there.
#include "layers.h"
#include "synth.h"
#include "visuals.h"

#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

const int WIDTH = DISPLAY_WIDTH, HEIGHT = DISPLAY_HEIGHT;  // the demo's window

struct Rgb {
    int r, g, b;
};
bool near(Rgb a, Rgb b, int tolerance = 1) {
    return abs(a.r - b.r) <= tolerance && abs(a.g - b.g) <= tolerance && abs(a.b - b.b) <= tolerance;
}
std::ostream &operator<<(std::ostream &out, Rgb c) { return out << "(" << c.r << ", " << c.g << ", " << c.b << ")"; }

const Rgb BLACK = {0, 0, 0};
const Rgb YELLOW = {255, 230, 26};  // 1.0, 0.9, 0.1
const Rgb PALE = {255, 255, 128};   // 1.0, 1.0, 0.5
const Rgb RED_TINT = {219, 0, 0};   // tint 48: 6/7, 0, 0

// The back buffer as the viewer will see it once swapped; rows from the top.
struct Frame {
    std::vector<unsigned char> rgb;
    Rgb at(int x, int y) const {
        const unsigned char *p = &rgb[((HEIGHT - 1 - y) * WIDTH + x) * 3];
        return {p[0], p[1], p[2]};
    }
    long total() const {
        long sum = 0;
        for (unsigned char c : rgb) sum += c;
        return sum;
    }
};

Frame read_frame(const char *name) {
    Frame frame;
    frame.rgb.resize(WIDTH * HEIGHT * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, frame.rgb.data());
    if (const char *dir = getenv("ORVANTA_FRAME_DIR")) {
        std::string path = std::string(dir) + "/" + name + ".ppm";
        if (FILE *f = fopen(path.c_str(), "wb")) {
            fprintf(f, "P6\n%d %d\n255\n", WIDTH, HEIGHT);
            for (int y = 0; y < HEIGHT; y++) fwrite(&frame.rgb[(HEIGHT - 1 - y) * WIDTH * 3], 1, WIDTH * 3, f);
            fclose(f);
        }
    }
    return frame;
}

int64_t frame_at_row(int32_t row) { return (int64_t)row * 5292; }

// Where a point (x, y) of a layer drawn at depth z lands on the screen: the
// view is z wide to each side and 0.75 z high.
int screen_x(double x, double z) { return (int)lround(WIDTH / 2 + x / -z * WIDTH / 2); }
int screen_y(double y, double z) { return (int)lround(HEIGHT / 2 - y / (-z * 0.75) * HEIGHT / 2); }

class RealFrames : public ::testing::Test {
protected:
    static std::string display_error;
    static void SetUpTestSuite() {
        // Pixels read back exactly as classic SDL gives them (capture.cpp says why).
        setenv("SDL12COMPAT_OPENGL_SCALING", "0", 1);
        if (SDL_Init(SDL_INIT_VIDEO) == 0 && SDL_SetVideoMode(WIDTH, HEIGHT, 32, SDL_OPENGL)) {
            create_feedback_texture();
            display_error.clear();
            return;
        }
        display_error = SDL_GetError();
        SDL_Quit();
    }
    static void TearDownTestSuite() { SDL_Quit(); }
    void SetUp() override {
        // A failure here, not in SetUpTestSuite: there it would read as skipped.
        ASSERT_TRUE(display_error.empty())
            << "no " << WIDTH << "x" << HEIGHT << " OpenGL window on DISPLAY: " << display_error;
        quit_requested = 0;
    }
    // A whole frame through render_frame_at, at `ms`, at the start of song
    // row `row`, without sound.
    void render_at(int32_t ms, int32_t row) {
        last_frame_ms = ms - FRAME_INTERVAL_MS;
        ASSERT_EQ(render_frame_at(ms, frame_at_row(row), nullptr), 1);
    }
    // The layer steps alone, without the glow, for exact colours.
    void set_frame(int32_t ms, float spin, uint8_t layers, int8_t tint, int32_t block8, const int16_t *samples) {
        frame_ms = ms;
        frame_spin = spin;
        frame_layers = layers;
        frame_tint = tint;
        frame_block8 = block8;
        frame_samples = samples;
        set_up_frame();
    }
};
std::string RealFrames::display_error = "not opened";

TEST_F(RealFrames, FrameIsBlackWhenNoLayerDrawsAnything) {
    render_at(250000, 2032);  // the final row: no layer
    EXPECT_EQ(read_frame("no_layer").total(), 0);
    // The opening before any audio: the scope has no samples.
    render_at(17000, 100);
    EXPECT_EQ(read_frame("opening_without_audio").total(), 0) << "the glow of a black frame stays black";
}

TEST_F(RealFrames, HalfPlaneCoversTheRightHalfWhenSpinIsZero) {
    set_frame(54321, 0, LAYER_HALF_PLANE, 0, 0, nullptr);
    draw_half_plane();
    Frame plane = read_frame("half_plane");
    for (int y = 0; y < HEIGHT; y += 7)
        for (int x = 0; x < WIDTH; x += 3) {
            if (x == 319 || x == 320) continue;  // the edge itself
            Rgb want = x > 320 ? YELLOW : BLACK;
            ASSERT_TRUE(near(plane.at(x, y), want)) << x << "," << y << ": " << plane.at(x, y);
        }
    // Through render_frame at ms 0 (row 14: half-plane and rings, no glow)
    // the view is the same: the rings have no samples yet.
    render_at(0, 768);
    Frame row14 = read_frame("row14_ms0");
    EXPECT_EQ(row14.rgb, plane.rgb);
}

TEST_F(RealFrames, GlowBrightensTheFrameWithZoomedCopies) {
    // Row 2 at ms 0: the half-plane and the portrait, glow gain 0.15, step 0.01.
    set_frame(0, -2, LAYER_PORTRAIT | LAYER_HALF_PLANE, 48, 32, nullptr);
    draw_half_plane();
    draw_portrait();
    Frame bare = read_frame("row2_without_glow");
    render_at(0, 256);
    Frame glowing = read_frame("row2_with_glow");

    long lit = 0;
    for (int y = 0; y < HEIGHT; y++)
        for (int x = 0; x < WIDTH; x++) {
            Rgb a = bare.at(x, y), b = glowing.at(x, y);
            ASSERT_TRUE(b.r >= a.r && b.g >= a.g && b.b >= a.b) << "the glow only adds, at " << x << "," << y;
            if (a.r + a.g + a.b == 0 && b.r + b.g + b.b > 30) lit++;
        }
    EXPECT_GT(glowing.total(), bare.total() * 11 / 10);
    // A halo: the zoomed copies reach black parts of the left half beyond
    // the portrait's edge.
    EXPECT_GT(lit, 2000);
    // Inside the yellow half the glow saturates green and lifts blue.
    Rgb right = glowing.at(620, 20);
    EXPECT_EQ(right.g, 255);
    EXPECT_GT(right.b, YELLOW.b + 5);
}

TEST_F(RealFrames, PortraitShowsPaleSkinAndTintedHairAndShadows) {
    struct Case {
        int8_t tint;
        Rgb shade;
    };
    for (Case c : {Case{48, RED_TINT}, Case{53, {219, 182, 0}}, Case{0, BLACK}}) {
        SCOPED_TRACE(int(c.tint));
        set_frame(0, 0, LAYER_PORTRAIT, c.tint, 0, nullptr);  // ms 0: one copy at z -1.2
        draw_portrait();
        Frame face = read_frame(("portrait_tint" + std::to_string(c.tint)).c_str());
        auto at = [&](int x, int y) { return face.at(screen_x(x / 128.0, -1.2), screen_y(y / 128.0, -1.2)); };
        for (auto p :
             {std::pair<int, int>{-40, -20}, {30, -10}, {-30, 46}, {-2, -46}})  // cheeks, forehead, above the lip
            EXPECT_TRUE(near(at(p.first, p.second), PALE))
                << p.first << "," << p.second << ": " << at(p.first, p.second);
        for (auto p : {std::pair<int, int>{-85, 0}, {85, 0}, {0, 110}, {-30, 10}, {0, -70}})  // hair, crown, iris, lip
            EXPECT_TRUE(near(at(p.first, p.second), c.shade))
                << p.first << "," << p.second << ": " << at(p.first, p.second);
        EXPECT_TRUE(near(at(-120, 0), BLACK)) << "beside the hair";
    }
}

TEST_F(RealFrames, FiveApproachingCopiesStandInARow) {
    set_frame(0, 3, LAYER_PORTRAIT, 48, 48, nullptr);  // block8 48: z -3.3
    draw_portrait();
    Frame row = read_frame("portrait_row");
    for (int k = 0; k < 5; k++) {
        double centre = k * 1.6 - 3.2;
        int x = screen_x(centre + 30 / 128.0, -3.3), y = screen_y(-10 / 128.0, -3.3);  // a cheek
        if (x >= WIDTH) continue;  // the right copy is cut by the screen's edge
        EXPECT_TRUE(near(row.at(x, y), PALE)) << "copy " << k << ": " << row.at(x, y);
        int hair = screen_x(centre - 85 / 128.0, -3.3);
        if (hair >= 0) {
            EXPECT_TRUE(near(row.at(hair, y), RED_TINT)) << "copy " << k;
        }
    }
}

TEST_F(RealFrames, ScopeAndRingsDrawTheSamples) {
    static int16_t silence[AUDIO_VALUES];
    // Flat lines: line i of the scope lies at y -0.9 + 0.2 i, z -0.8.
    set_frame(20000, 0, LAYER_SCOPE, 0, 0, silence);
    draw_scope();
    Frame scope = read_frame("scope_silence");
    for (int i = 2; i <= 7; i++) {
        Rgb want = {255, 153, (int)lround(i * 0.05 * 255)};
        int y = screen_y(-0.9 + 0.2 * i, -0.8);
        EXPECT_TRUE(near(scope.at(100, y), want)) << "line " << i << ": " << scope.at(100, y);
        EXPECT_TRUE(near(scope.at(100, y + 20), BLACK)) << "between lines";
    }
    // Rings at z -1: ring k has radius 0.2 + k / 3. With the half-plane they
    // are black over it (right) and yellow beside it (left).
    set_frame(0, 0, LAYER_HALF_PLANE | LAYER_RINGS, 0, 0, silence);
    draw_half_plane();
    draw_rings();
    Frame rings = read_frame("rings_on_half_plane");
    for (int k = 0; k < 2; k++) {
        int r = (int)lround((0.2 + k / 3.0) * WIDTH / 2);
        EXPECT_TRUE(near(rings.at(WIDTH / 2 - r, HEIGHT / 2), YELLOW, 40)) << "ring " << k << " left";
        EXPECT_TRUE(near(rings.at(WIDTH / 2 + r, HEIGHT / 2), BLACK, 40)) << "ring " << k << " right";
        EXPECT_TRUE(near(rings.at(WIDTH / 2 + r + 10, HEIGHT / 2), YELLOW)) << "plane beside ring " << k;
    }
    // A loud snapshot pushes the rings' tops outwards.
    static int16_t loud[AUDIO_VALUES];
    for (int i = 0; i < AUDIO_VALUES; i++) loud[i] = 30000;
    set_frame(0, 0, LAYER_RINGS, 0, 0, loud);
    draw_rings();
    Frame pushed = read_frame("rings_loud");
    int quiet_top = screen_y(0.2, -1), loud_top = screen_y(0.5, -1);
    EXPECT_TRUE(near(pushed.at(WIDTH / 2, loud_top), YELLOW, 40)) << pushed.at(WIDTH / 2, loud_top);
    EXPECT_TRUE(near(pushed.at(WIDTH / 2, quiet_top), BLACK)) << pushed.at(WIDTH / 2, quiet_top);
}

// With the real synthesizer playing a sine note, the scope's lines leave
// their rest positions: the frame differs from the same frame drawn silent.
TEST_F(RealFrames, ScopeOfTheRealSynthesizerShowsTheSound) {
    static char song[] =
        "bpm:125\n"
        "i1:sini,2,12,6000,6000,0,0,70\n"
        "p1:a4\n"
        "t1:p1,loop\n";
    synth_init(AUDIO_SAMPLE_RATE);
    ASSERT_EQ(song_parse(song), 0);
    static int16_t device[AUDIO_VALUES];
    for (int i = 0; i < 30; i++) audio_callback(nullptr, (uint8_t *)device, sizeof device);

    // As the demo draws it: the scope, turned by half a turn, opening glow 1.0.
    last_frame_ms = 18000 - FRAME_INTERVAL_MS;
    ASSERT_EQ(render_frame(18000), 1);
    ASSERT_EQ(frame_block8, 0);
    ASSERT_NE(frame_samples, nullptr);
    Frame sounding = read_frame("scope_real_sound");

    static int16_t silence[AUDIO_VALUES];
    set_frame(18000, -1, LAYER_SCOPE, 0, 0, silence);
    draw_scope();
    feedback_gain = 1.0f;
    feedback_step = 0.012f;
    draw_feedback();
    Frame silent = read_frame("scope_silent_with_glow");

    long moved = 0;
    for (int y = 0; y < HEIGHT; y++)
        for (int x = 0; x < WIDTH; x++) {
            Rgb a = sounding.at(x, y), b = silent.at(x, y);
            if (abs(a.r - b.r) + abs(a.g - b.g) + abs(a.b - b.b) > 60) moved++;
        }
    EXPECT_GT(sounding.total(), 0);
    EXPECT_GT(moved, 20000) << "pixels that the sound changed";
}

}  // namespace
