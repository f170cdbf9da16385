// render_frame: frame pacing, the song position, the scene and the frame set-up.
#include "layers.h"
#include "visuals.h"

#include <GL/gl.h>

uint8_t quit_requested;

int32_t frame_ms;
int32_t frame_block8;
uint8_t frame_layers;
float frame_spin;
int8_t frame_tint;
const int16_t *frame_samples;
float feedback_gain;
float feedback_step;
int32_t last_frame_ms;

enum {
    OPENING_LAST_BLOCK8 = 31,             // the glow fades in over song rows 0..255
    FINAL_BLOCK8 = DEMO_END_ROW / 8 - 1,  // the last block8 before the end point
};
static_assert(DEMO_END_ROW % 8 == 0, "the demo ends where a block8 begins");
static const double OPENING_FADE_MS = 18000.0;  // the opening glow reaches gain 1 at 18 s
static const float OPENING_STEP = 0.012f;

// The last row whose start is at most block16; the final row (start 127)
// stops the walk for anything below it, so the walk never leaves the table.
static const TimelineRow *scene_for(int32_t block16) {
    const TimelineRow *scene = &timeline[0];
    for (int row = 0; row < TIMELINE_ROWS; row++) {
        if (block16 < timeline[row].start) break;
        scene = &timeline[row];
    }
    return scene;
}

// The projection is a 4:3 frustum with a 90-degree horizontal field: at a
// distance d the view is d wide to each side and 0.75 d high. The far plane
// lies well beyond the furthest layer, the near one just before the glow's
// nearest quad (z -0.04 at the largest step).
void set_up_frame() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-0.01, 0.01, -0.0075, 0.0075, 0.01, 1135.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glLineWidth(5.0f);
    // The previous frame's glow pass left both on.
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
}

void visuals_restart() {
    last_frame_ms = 0;
    quit_requested = 0;
}

int render_frame_at(int32_t ms, int64_t frame_heard, const int16_t *samples) {
    // A position past the rows a 32-bit count holds stays at the last of them.
    int64_t row = frame_heard < 0 ? 0 : frame_heard / SONG_ROW_FRAMES;
    int32_t song_row = row < INT32_MAX ? (int32_t)row : INT32_MAX;
    int32_t block8 = song_row / 8;
    int32_t block16 = block8 / 2;

    if (!frame_due(last_frame_ms, ms)) return 0;
    last_frame_ms = ms;

    const TimelineRow *scene = scene_for(block16);
    frame_ms = ms;
    frame_block8 = block8;
    frame_layers = (uint8_t)scene->layers;
    frame_spin = (float)scene->spin;
    frame_tint = scene->tint;
    frame_samples = samples;
    feedback_gain = (float)(scene->gain * 0.01);
    feedback_step = (float)(scene->step * 0.01);

    set_up_frame();
    if (frame_layers & LAYER_SCOPE) draw_scope();
    if (frame_layers & LAYER_HALF_PLANE) draw_half_plane();
    if (frame_layers & LAYER_RINGS) draw_rings();
    if (frame_layers & LAYER_PORTRAIT) draw_portrait();

    if (block8 <= OPENING_LAST_BLOCK8) {
        feedback_gain = (float)(ms * (1.0 / OPENING_FADE_MS));
        feedback_step = OPENING_STEP;
    }
    draw_feedback();

    // This frame is still shown; the frame loop stops at its next test. The
    // flag stops at 255: a caller that draws on past the end never sees it
    // wrap back to 0.
    if (block8 > FINAL_BLOCK8 && quit_requested < UINT8_MAX) quit_requested++;
    return 1;
}
