// The picture's place in the video frame for --scale and --size: whole
// multiples stay pure nearest-neighbour copies, other sizes are fitted by
// height (or width), and the picture sits in the middle on even pixels.
#include "layout.h"

#include <gtest/gtest.h>

TEST(CaptureLayout, ScaleAndSizePlaceThePictureInTheFrame) {
    struct Case {
        int32_t scale, width, height;
        Layout expected;  // frame, upscale, picture, corner
    } cases[] = {
        {0, 0, 0, {640, 480, 1, 640, 480, 0, 0}},  // neither: the picture as drawn
        {1, 0, 0, {640, 480, 1, 640, 480, 0, 0}},
        {2, 0, 0, {1280, 960, 2, 1280, 960, 0, 0}},
        {6, 0, 0, {3840, 2880, 6, 3840, 2880, 0, 0}},
        {0, 1280, 960, {1280, 960, 2, 1280, 960, 0, 0}},       // a whole multiple: no smooth fit
        {0, 1920, 1080, {1920, 1080, 3, 1440, 1080, 240, 0}},  // 16:9: 3x, shrunk to the height, bars at the sides
        {0, 1280, 720, {1280, 720, 2, 960, 720, 160, 0}},
        {0, 3840, 2160, {3840, 2160, 5, 2880, 2160, 480, 0}},
        {0, 640, 640, {640, 640, 1, 640, 480, 0, 80}},         // taller than 4:3: bars above and below
        {0, 1000, 700, {1000, 700, 2, 932, 700, 34, 0}},       // 933.3 wide, kept even
        {0, 1000, 1000, {1000, 1000, 2, 1000, 750, 0, 124}},   // the corner kept even too
        {2, 1920, 1080, {1920, 1080, 2, 1280, 960, 320, 60}},  // both: the scaled picture in the frame
        {1, 1920, 1080, {1920, 1080, 1, 640, 480, 640, 300}},
        {2, 1280, 960, {1280, 960, 2, 1280, 960, 0, 0}},
    };
    for (const Case &c : cases) {
        Layout l;
        ASSERT_EQ(layout_video(c.scale, c.width, c.height, &l), LAYOUT_OK)
            << c.scale << " " << c.width << "x" << c.height;
        const Layout &e = c.expected;
        EXPECT_EQ(l.frame_width, e.frame_width) << c.scale << " " << c.width << "x" << c.height;
        EXPECT_EQ(l.frame_height, e.frame_height) << c.scale << " " << c.width << "x" << c.height;
        EXPECT_EQ(l.upscale, e.upscale) << c.scale << " " << c.width << "x" << c.height;
        EXPECT_EQ(l.picture_width, e.picture_width) << c.scale << " " << c.width << "x" << c.height;
        EXPECT_EQ(l.picture_height, e.picture_height) << c.scale << " " << c.width << "x" << c.height;
        EXPECT_EQ(l.x, e.x) << c.scale << " " << c.width << "x" << c.height;
        EXPECT_EQ(l.y, e.y) << c.scale << " " << c.width << "x" << c.height;
        // The smooth fit only ever shrinks what the upscale made.
        EXPECT_LE(l.picture_width, DISPLAY_WIDTH * l.upscale);
        EXPECT_GT(l.picture_width, DISPLAY_WIDTH * (l.upscale - 1));
    }
}

TEST(CaptureLayout, RefusesSizesItCannotFill) {
    struct Case {
        int32_t scale, width, height;
        LayoutResult expected;
    } cases[] = {
        {7, 0, 0, LAYOUT_BAD_SCALE},      {-1, 0, 0, LAYOUT_BAD_SCALE},
        {0, 1921, 1080, LAYOUT_BAD_SIZE},                                  // odd: 4:2:0 has no half chroma samples
        {0, 1920, 1081, LAYOUT_BAD_SIZE}, {0, 638, 480, LAYOUT_BAD_SIZE},  // smaller than the picture
        {0, 640, 478, LAYOUT_BAD_SIZE},   {0, 4098, 2304, LAYOUT_BAD_SIZE},
        {3, 1920, 1080, LAYOUT_NO_ROOM},  // 1920x1440
        {2, 1280, 720, LAYOUT_NO_ROOM},
    };
    for (const Case &c : cases) {
        Layout l;
        EXPECT_EQ(layout_video(c.scale, c.width, c.height, &l), c.expected)
            << c.scale << " " << c.width << "x" << c.height;
    }
}
