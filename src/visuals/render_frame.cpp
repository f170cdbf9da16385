// Placeholder until the renderer lands: paced black frames.
#include "visuals.h"
#include <GL/gl.h>
uint8_t quit_requested;
static int32_t last_frame_ms;
void create_feedback_texture() {}
int render_frame(int32_t ms) {
    if (ms < last_frame_ms + 9) return 0;
    last_frame_ms = ms;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    return 1;
}
