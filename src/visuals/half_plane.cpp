// The half-plane: a yellow rectangle far larger than the view, whose edge
// x = 0 sweeps about the centre of the screen.
#include "layers.h"

#include <GL/gl.h>

static const double SWEEP_SPIN = 0.1;  // degrees per ms per unit of spin
static const float PLANE_Z = -1.0f;
// Tilted from the view axis towards y, so the plane also rocks in depth.
static const float SWEEP_AXIS_Y = 0.3f;
static const float PLANE_REACH = 50.0f;  // far past the view on three sides

void load_sweep_transform() {
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, PLANE_Z);
    glRotatef((float)(frame_ms * (double)frame_spin * SWEEP_SPIN), 0.0f, SWEEP_AXIS_Y, 1.0f);
}

void draw_half_plane() {
    load_sweep_transform();
    glBegin(GL_POLYGON);
    glColor3f(SWEEP_RED, SWEEP_GREEN, SWEEP_BLUE);
    glVertex3f(0.0f, -PLANE_REACH, 0.0f);
    glVertex3f(PLANE_REACH, -PLANE_REACH, 0.0f);
    glVertex3f(PLANE_REACH, PLANE_REACH, 0.0f);
    glVertex3f(0.0f, PLANE_REACH, 0.0f);
    glEnd();
}
