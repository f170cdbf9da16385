// The portrait: a two-tone face drawn from portrait_shape, one bobbing copy
// or, over block8 48..63, a row of five copies that step nearer.
#include "layers.h"

#include <GL/gl.h>
#include <math.h>

enum {
    PORTRAIT_COPIES = 5,
    MIDDLE_COPY = 2,  // the single copy stands in the middle place
    APPROACH_FIRST_BLOCK8 = 48,
    APPROACH_BLOCK8S = 16,  // four steps of four block8s each
    APPROACH_STEP_BLOCK8S = 4,
    SHAPE_TINTED = 0x80,
    SHAPE_COUNT_MASK = 0x7F,
};
static const double COPY_SPACING = 1.6;
static const double FIRST_COPY_X = -3.2;
static const double APPROACH_FAR_Z = -3.3;
static const double APPROACH_STEP_Z = 0.85;  // z -3.3, -2.45, -1.6, -0.75
static const double BOB_DEPTH = 0.7;         // z swings between -1.9 and -0.5
static const double BOB_CENTRE_Z = -1.2;
static const double BOB_MS_PER_RADIAN = 150.0;  // one bob every 942 ms
static const double SHAPE_UNIT = 1.0 / 128.0;
static const float PALE_RED = 1.0f;
static const float PALE_GREEN = 1.0f;
static const float PALE_BLUE = 0.5f;

void draw_polygons(const uint8_t *list, float tint_red, float tint_green) {
    const uint8_t *byte = list;
    for (uint8_t header = *byte++; header != PORTRAIT_END; header = *byte++) {
        if (header & SHAPE_TINTED)
            glColor3f(tint_red, tint_green, 0.0f);
        else
            glColor3f(PALE_RED, PALE_GREEN, PALE_BLUE);
        glBegin(GL_POLYGON);
        for (int vertex = 0; vertex < (header & SHAPE_COUNT_MASK); vertex++) {
            int8_t x = (int8_t)*byte++;
            int8_t y = (int8_t)*byte++;
            glVertex3f((float)(x * SHAPE_UNIT), (float)(y * SHAPE_UNIT), 0.0f);
        }
        glEnd();
    }
}

void draw_portrait() {
    int32_t approach_block8 = frame_block8 - APPROACH_FIRST_BLOCK8;
    bool approaching = approach_block8 >= 0 && approach_block8 < APPROACH_BLOCK8S;
    double row_z = approach_block8 / APPROACH_STEP_BLOCK8S * APPROACH_STEP_Z + APPROACH_FAR_Z;
    // Components above 1 (a tint over 55) are left to OpenGL's clamping.
    float tint_red = (float)((frame_tint >> 3) / 7.0);
    float tint_green = (float)((frame_tint & 7) / 7.0);
    for (int copy = 0; copy < PORTRAIT_COPIES; copy++) {
        glLoadIdentity();
        double z = BOB_DEPTH * sin(frame_ms / BOB_MS_PER_RADIAN) + BOB_CENTRE_Z;
        if (approaching)
            z = row_z;
        else if (copy != MIDDLE_COPY)
            continue;
        glTranslatef((float)(copy * COPY_SPACING + FIRST_COPY_X), 0.0f, (float)z);
        draw_polygons(portrait_shape, tint_red, tint_green);
    }
}
