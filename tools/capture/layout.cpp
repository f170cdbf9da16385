// The picture's place in the video frame, worked out from --scale and --size.
#include "layout.h"

static int32_t even_below(int32_t n) { return n & ~1; }

LayoutResult layout_video(int32_t scale, int32_t width, int32_t height, Layout *layout) {
    if (scale < 0 || scale > MAX_SCALE) return LAYOUT_BAD_SCALE;
    bool sized = width != 0 || height != 0;
    if (sized && (width % 2 || height % 2 || width < DISPLAY_WIDTH || height < DISPLAY_HEIGHT ||
                  width > MAX_FRAME_SIDE || height > MAX_FRAME_SIDE))
        return LAYOUT_BAD_SIZE;
    if (scale > 0) {
        *layout = Layout{
            DISPLAY_WIDTH * scale, DISPLAY_HEIGHT * scale, scale, DISPLAY_WIDTH * scale, DISPLAY_HEIGHT * scale, 0, 0};
    } else if (sized) {
        // The largest 4:3 picture the frame holds: full height in a wider
        // frame (bars left and right), full width in a taller one.
        int32_t w = width, h = height;
        if ((int64_t)width * DISPLAY_HEIGHT > (int64_t)height * DISPLAY_WIDTH) {
            w = even_below((int32_t)((int64_t)height * DISPLAY_WIDTH / DISPLAY_HEIGHT));
        } else {
            h = even_below((int32_t)((int64_t)width * DISPLAY_HEIGHT / DISPLAY_WIDTH));
        }
        // Upscaled by the smallest whole number that reaches the fitted size,
        // then shrunk: each source pixel keeps a sharp, nearly square edge.
        int32_t up = (w + DISPLAY_WIDTH - 1) / DISPLAY_WIDTH;
        *layout = Layout{0, 0, up, w, h, 0, 0};
    } else {
        *layout = Layout{DISPLAY_WIDTH, DISPLAY_HEIGHT, 1, DISPLAY_WIDTH, DISPLAY_HEIGHT, 0, 0};
        return LAYOUT_OK;
    }
    if (!sized) return LAYOUT_OK;
    if (layout->picture_width > width || layout->picture_height > height) return LAYOUT_NO_ROOM;
    layout->frame_width = width;
    layout->frame_height = height;
    layout->x = even_below((width - layout->picture_width) / 2);
    layout->y = even_below((height - layout->picture_height) / 2);
    return LAYOUT_OK;
}
