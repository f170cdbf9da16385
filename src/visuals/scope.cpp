// The scope: ten stacked oscilloscope lines of the latest samples.
#include "layers.h"
#include "synth.h"

#include <GL/gl.h>

enum {
    SCOPE_LINES = 10,
    SCOPE_STRIDE = 16,        // sample positions between two vertices
    SCOPE_CENTRE = 1024,      // the value each line is centred on
    SCOPE_FULL_SPAN = 2048,   // the whole buffer, once the growth is over
    SCOPE_GROWTH_MS = 15000,  // the span grows from 0 to 1023 over the first 15 s
    SCOPE_GROWTH_SPAN = 1024,
};
// A line reads the span's positions about the centre: all inside the buffer.
static_assert(SCOPE_CENTRE - SCOPE_FULL_SPAN / 2 >= 0 && SCOPE_CENTRE + SCOPE_FULL_SPAN / 2 <= AUDIO_VALUES &&
                  SCOPE_GROWTH_SPAN <= SCOPE_FULL_SPAN,
              "the scope reads inside the sound buffer");
static const double SCOPE_SPIN = 0.01;    // degrees per ms per unit of spin
static const float SCOPE_BOTTOM = -0.9f;  // line 0; line 9 lies at 0.9
static const float SCOPE_Z = -0.8f;
static const float SCOPE_LINE_GAP = 0.2f;
static const double SCOPE_X_PER_POSITION = 0.0025;
static const double SCOPE_Y_PER_UNIT = 0.000005;  // full scale lifts a vertex by 0.164
static const double SCOPE_BLUE_PER_LINE = 0.05;

static int32_t scope_span;  // sample positions one line spans

void draw_scope() {
    // Rotating before translating turns the shifted lines about the centre.
    glRotatef((float)(frame_ms * (double)frame_spin * SCOPE_SPIN), 0.0f, 0.0f, 1.0f);
    glTranslatef(0.0f, SCOPE_BOTTOM, SCOPE_Z);
    if (!frame_samples) return;
    scope_span = frame_ms >= SCOPE_GROWTH_MS ? SCOPE_FULL_SPAN : frame_ms * SCOPE_GROWTH_SPAN / SCOPE_GROWTH_MS;
    for (int line = 0; line < SCOPE_LINES; line++) {
        glColor3f(1.0f, 0.6f, (float)(line * SCOPE_BLUE_PER_LINE));
        glBegin(GL_LINE_STRIP);
        // Stepping by 16 reads only left values when half the span is even,
        // only right values when it is odd.
        for (int32_t position = 0; position < scope_span; position += SCOPE_STRIDE) {
            int16_t sample = frame_samples[SCOPE_CENTRE + position - scope_span / 2];
            glVertex3f((float)(position * SCOPE_X_PER_POSITION - scope_span * (SCOPE_X_PER_POSITION / 2)),
                       (float)(sample * SCOPE_Y_PER_UNIT), 0.0f);
        }
        glEnd();
        glTranslatef(0.0f, SCOPE_LINE_GAP, 0.0f);
    }
}
