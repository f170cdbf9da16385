// The glow: the frame just drawn, copied into a texture and added back over
// itself as twenty zoomed, blended quads.
#include "layers.h"
#include "visuals.h"

#include <GL/gl.h>

enum {
    FEEDBACK_TEXTURE = 1,  // the only texture; the name is used, not generated
    // The smallest power-of-two texture that holds the whole display.
    TEXTURE_WIDTH = 1024,
    TEXTURE_HEIGHT = 512,
    GLOW_QUADS = 20,
};
// The copied frame's share of the texture, across and up.
static const float COPY_S = (float)DISPLAY_WIDTH / TEXTURE_WIDTH;
static const float COPY_T = (float)DISPLAY_HEIGHT / TEXTURE_HEIGHT;
static_assert((int)DISPLAY_WIDTH <= (int)TEXTURE_WIDTH && (int)DISPLAY_HEIGHT <= (int)TEXTURE_HEIGHT,
              "the texture holds the whole display");
// Quad 0 stands just behind the 4:3 view's edges at distance 1 (half-width 1,
// half-height 0.75), so it shows the frame enlarged by 1/0.99.
static const float QUAD_HALF_WIDTH = 1.0f;
static const float QUAD_HALF_HEIGHT = 0.75f;
static const float QUAD_Z = -0.99f;
static const double QUAD_GREY = 0.2;  // per-quad weight of feedback_gain

void create_feedback_texture() {
    glBindTexture(GL_TEXTURE_2D, FEEDBACK_TEXTURE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, (float)GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    // Storage only: every frame overwrites the part that is drawn.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, TEXTURE_WIDTH, TEXTURE_HEIGHT, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
}

void draw_feedback() {
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, FEEDBACK_TEXTURE);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, DISPLAY_WIDTH, DISPLAY_HEIGHT);
    glLoadIdentity();
    glBlendFunc(GL_ONE, GL_ONE);  // each quad adds to the frame
    float grey = (float)((double)feedback_gain * QUAD_GREY);
    glColor3f(grey, grey, grey);  // GL_MODULATE scales every texel by it
    for (int quad = 0; quad < GLOW_QUADS; quad++) {
        glBegin(GL_QUADS);
        glTexCoord2f(0.0f, 0.0f);
        glVertex3f(-QUAD_HALF_WIDTH, -QUAD_HALF_HEIGHT, QUAD_Z);
        glTexCoord2f(COPY_S, 0.0f);
        glVertex3f(QUAD_HALF_WIDTH, -QUAD_HALF_HEIGHT, QUAD_Z);
        glTexCoord2f(COPY_S, COPY_T);
        glVertex3f(QUAD_HALF_WIDTH, QUAD_HALF_HEIGHT, QUAD_Z);
        glTexCoord2f(0.0f, COPY_T);
        glVertex3f(-QUAD_HALF_WIDTH, QUAD_HALF_HEIGHT, QUAD_Z);
        glEnd();
        // Each quad one step nearer, so larger on screen.
        glTranslatef(0.0f, 0.0f, feedback_step);
    }
}
