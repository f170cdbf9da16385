// layout.h - where the demo's 640x480 picture goes in a larger video frame,
// for video sites that give bigger frames more bits: a whole-number
// nearest-neighbour upscale keeps every pixel a sharp square; when the frame
// asked for is not a whole multiple, the picture is upscaled past it and
// shrunk smoothly to fit; black bars fill the rest, the picture in the middle.
//
//     Layout layout;
//     layout_video(2, 0, 0, &layout);          // --scale 2: 1280x960
//     layout_video(0, 1920, 1080, &layout);    // --size: 1440x1080 in 1920x1080
//     layout_video(2, 1920, 1080, &layout);    // both: 1280x960 in 1920x1080
#pragma once

#include "visuals.h"

#include <stdint.h>

enum {
    MAX_SCALE = 6,
    MAX_FRAME_SIDE = 4096,
};

struct Layout {
    int32_t frame_width, frame_height;      // the video's frame
    int32_t upscale;                        // the nearest-neighbour factor, applied first
    int32_t picture_width, picture_height;  // the picture in the frame: the upscaled size, or less after a smooth fit
    int32_t x, y;                           // its top left corner in the frame; even, as 4:2:0 chroma needs
};

enum LayoutResult {
    LAYOUT_OK,
    LAYOUT_BAD_SCALE,  // outside 1..MAX_SCALE
    LAYOUT_BAD_SIZE,   // a side odd, under the picture's or over MAX_FRAME_SIDE
    LAYOUT_NO_ROOM,    // the scaled picture is larger than the frame
};

// `scale` 0 when none is asked for; `width` and `height` 0 when no frame size
// is. With neither the frame is the picture itself.
LayoutResult layout_video(int32_t scale, int32_t width, int32_t height, Layout *layout);
