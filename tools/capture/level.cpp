// The frame size and rate limits of the H.264 levels (ITU-T H.264 table A-1).
#include "level.h"

struct LevelLimits {
    int32_t level;        // times ten
    int32_t frame_mbs;    // macroblocks (16x16 pixels) a frame
    int64_t mbs_per_sec;  // macroblocks a second
};

static const LevelLimits LEVELS[] = {
    {10, 99, 1485},       {11, 396, 3000},       {12, 396, 6000},       {13, 396, 11880},       {20, 396, 11880},
    {21, 792, 19800},     {22, 1620, 20250},     {30, 1620, 40500},     {31, 3600, 108000},     {32, 5120, 216000},
    {40, 8192, 245760},   {41, 8192, 245760},    {42, 8704, 522240},    {50, 22080, 589824},    {51, 36864, 983040},
    {52, 36864, 2073600}, {60, 139264, 4177920}, {61, 139264, 8355840}, {62, 139264, 16711680},
};

int32_t h264_level(int32_t width, int32_t height, int32_t fps) {
    int64_t across = (width + 15) / 16, down = (height + 15) / 16;
    int64_t frame = across * down;
    for (const LevelLimits &limits : LEVELS) {
        // Neither side may exceed the square root of eight frames' worth.
        bool fits = frame <= limits.frame_mbs && across * across <= 8 * (int64_t)limits.frame_mbs &&
                    down * down <= 8 * (int64_t)limits.frame_mbs && frame * fps <= limits.mbs_per_sec;
        if (fits) return limits.level;
    }
    return 0;
}
