// The H.264 level a video's frame size and rate need, against the limits
// of the standard's table worked by hand.
#include "level.h"
#include "layout.h"

#include <gtest/gtest.h>

TEST(CaptureLevel, FrameSizeAndRateGiveTheLevel) {
    struct Case {
        int32_t width, height, fps, level;
    } cases[] = {
        {176, 144, 15, 10},                          // 99 macroblocks at 15 fps: the smallest level's limit exactly
        {176, 144, 16, 11},                          // one frame a second more
        {640, 480, 60, 31},                          // the picture as drawn: 1200 macroblocks, 72000 a second
        {1280, 960, 60, 42},                         // --scale 2
        {1920, 1080, 60, 42},                        // 1088 lines coded: 8160 macroblocks
        {1920, 1440, 60, 51},                        // --scale 3: 648000 a second is past level 5.0's 589824
        {1920, 1440, 30, 50},                        // its frame alone is past level 4.2's 8704 macroblocks
        {2560, 1920, 60, 52},                        // --scale 4
        {3840, 2880, 60, 60},                        // --scale 6: 43200 macroblocks, past level 5.2's 36864
        {4096, 4096, 240, 62}, {8192, 8192, 60, 0},  // no level holds it
        {4096, 256, 1, 40},  // 4096 macroblocks fit level 3.2, but 256 across pass the square root of 8 x 5120
    };
    for (const Case &c : cases)
        EXPECT_EQ(h264_level(c.width, c.height, c.fps), c.level) << c.width << "x" << c.height << " at " << c.fps;
}

TEST(CaptureLevel, ScalesFromThreeUpAt60FpsPassTheHardwareLevel) {
    for (int32_t scale = 1; scale <= MAX_SCALE; scale++) {
        Layout layout;
        ASSERT_EQ(layout_video(scale, 0, 0, &layout), LAYOUT_OK);
        int32_t level = h264_level(layout.frame_width, layout.frame_height, 60);
        EXPECT_EQ(level > HARDWARE_LEVEL, scale >= 3) << "--scale " << scale << ": level " << level;
    }
}
