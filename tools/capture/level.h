// level.h - the H.264 level a video needs for its frame size and rate: the
// figure a hardware decoder checks before it agrees to play a stream.
//
//     int32_t level = h264_level(1920, 1440, 60);   // 51: level 5.1
//     if (level > HARDWARE_LEVEL) ...               // warn
#pragma once

#include <stdint.h>

enum {
    // Level 4.2, 1920x1080 at 60 frames a second: what hardware decoders of
    // phones, televisions and older graphics chips play at most. Many refuse
    // anything above it.
    HARDWARE_LEVEL = 42,
};

// The lowest level, times ten (51 for 5.1), whose frame size and macroblock
// rate limits admit `width` x `height` at `fps`; 0 when none does.
int32_t h264_level(int32_t width, int32_t height, int32_t fps);
