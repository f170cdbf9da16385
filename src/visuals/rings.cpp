// The rings: twelve concentric loops whose radius wobbles with the samples.
#include "layers.h"
#include "synth.h"

#include <GL/gl.h>
#include <math.h>

enum {
    RINGS = 12,
    RING_STRIDE = 16,  // values between two vertices: 128 per ring
    RING_LAST_VALUE = 2047,
    RING_SPLIT_VALUE = 1023,  // vertices up to here run down the side x >= 0
};
static_assert((int)RING_LAST_VALUE < (int)AUDIO_VALUES, "the rings read inside the sound buffer");
static_assert(RING_STRIDE % 2 == 0, "the rings read left values only");
static const double RING_RADIUS_PER_UNIT = 0.00001;  // full scale: about +-0.328
static const double RING_GAP = 1.0 / 3.0;
static const double RING_INNER_RADIUS = 0.2;
static const double RING_ANGLE_STEP = 0.006135923151542565;  // 2 pi / 1024

void draw_rings() {
    load_sweep_transform();
    if (!frame_samples) return;
    // Where the half-plane is drawn the rings are black over it and yellow
    // beside it: the first half of each ring runs down the plane's side.
    bool split = (frame_layers & LAYER_HALF_PLANE) != 0;
    for (int ring = 0; ring < RINGS; ring++) {
        glBegin(GL_LINE_LOOP);
        for (int32_t value = 0; value <= RING_LAST_VALUE; value += RING_STRIDE) {
            if (split && value <= RING_SPLIT_VALUE)
                glColor3f(0.0f, 0.0f, 0.0f);
            else
                glColor3f(SWEEP_RED, SWEEP_GREEN, SWEEP_BLUE);
            // Always a left value: frames 0, 8, ..., 1016.
            int16_t sample = frame_samples[value];
            float radius = (float)(sample * RING_RADIUS_PER_UNIT + ring * RING_GAP + RING_INNER_RADIUS);
            // Each ring is turned a little against the one inside it.
            double angle = (value / 2 + ring) * RING_ANGLE_STEP;
            glVertex3f((float)(sin(angle) * (double)radius), (float)(cos(angle) * (double)radius), 0.0f);
        }
        glEnd();
    }
}
