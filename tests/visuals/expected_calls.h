// expected_calls.h - the OpenGL calls each step of a frame must make, written
// out from the renderer's rules for the tests to compare against what the
// recording layer saw. Values are computed the way the rules state them:
// double precision, then rounded to float where OpenGL takes a float.
#pragma once

#include "gl_record.h"

#include <math.h>
#include <stdint.h>
#include <vector>

namespace expected {

inline double f(double value) { return (float)value; }  // as passed through a GLfloat

inline void set_up(std::vector<GlCall> &out) {
    out.push_back(gl_call("glClear", {GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT}));
    out.push_back(gl_call("glMatrixMode", {GL_PROJECTION}));
    out.push_back(gl_call("glLoadIdentity"));
    out.push_back(gl_call("glFrustum", {-0.01, 0.01, -0.0075, 0.0075, 0.01, 1135.0}));
    out.push_back(gl_call("glMatrixMode", {GL_MODELVIEW}));
    out.push_back(gl_call("glLoadIdentity"));
    out.push_back(gl_call("glLineWidth", {5.0}));
    out.push_back(gl_call("glDisable", {GL_TEXTURE_2D}));
    out.push_back(gl_call("glDisable", {GL_BLEND}));
}

inline void scope(std::vector<GlCall> &out, int32_t ms, double spin, const int16_t *samples) {
    out.push_back(gl_call("glRotatef", {f(ms * spin * 0.01), 0, 0, 1}));
    out.push_back(gl_call("glTranslatef", {0, f(-0.9), f(-0.8)}));
    if (!samples) return;
    int32_t span = ms > 14999 ? 2048 : ms * 1024 / 15000;
    for (int i = 0; i < 10; i++) {
        out.push_back(gl_call("glColor3f", {1, f(0.6), f(i * 0.05)}));
        out.push_back(gl_call("glBegin", {GL_LINE_STRIP}));
        for (int j = 0; j < span; j += 16)
            out.push_back(
                gl_call("glVertex3f", {f(j * 0.0025 - span * 0.00125), f(samples[1024 + j - span / 2] * 0.000005), 0}));
        out.push_back(gl_call("glEnd"));
        out.push_back(gl_call("glTranslatef", {0, f(0.2), 0}));
    }
}

inline void sweep_transform(std::vector<GlCall> &out, int32_t ms, double spin) {
    out.push_back(gl_call("glLoadIdentity"));
    out.push_back(gl_call("glTranslatef", {0, 0, -1}));
    out.push_back(gl_call("glRotatef", {f(ms * spin * 0.1), 0, f(0.3), 1}));
}

inline void half_plane(std::vector<GlCall> &out, int32_t ms, double spin) {
    sweep_transform(out, ms, spin);
    out.push_back(gl_call("glBegin", {GL_POLYGON}));
    out.push_back(gl_call("glColor3f", {1, f(0.9), f(0.1)}));
    out.push_back(gl_call("glVertex3f", {0, -50, 0}));
    out.push_back(gl_call("glVertex3f", {50, -50, 0}));
    out.push_back(gl_call("glVertex3f", {50, 50, 0}));
    out.push_back(gl_call("glVertex3f", {0, 50, 0}));
    out.push_back(gl_call("glEnd"));
}

inline void rings(std::vector<GlCall> &out, int32_t ms, double spin, bool half_plane_on, const int16_t *samples) {
    sweep_transform(out, ms, spin);
    if (!samples) return;
    for (int k = 0; k < 12; k++) {
        out.push_back(gl_call("glBegin", {GL_LINE_LOOP}));
        for (int j = 0; j <= 2047; j += 16) {
            if (half_plane_on && j <= 1023)
                out.push_back(gl_call("glColor3f", {0, 0, 0}));
            else
                out.push_back(gl_call("glColor3f", {1, f(0.9), f(0.1)}));
            double r = f(samples[j] * 0.00001 + k * (1.0 / 3.0) + 0.2);
            double a = (j / 2 + k) * 2 * M_PI / 1024;
            out.push_back(gl_call("glVertex3f", {f(sin(a) * r), f(cos(a) * r), 0}));
        }
        out.push_back(gl_call("glEnd"));
    }
}

// One copy of a polygon list in the portrait_shape format.
inline void polygons(std::vector<GlCall> &out, const uint8_t *list, double red, double green) {
    for (const uint8_t *p = list; *p != 0xFF;) {
        int header = *p++;
        if (header & 0x80)
            out.push_back(gl_call("glColor3f", {red, green, 0}));
        else
            out.push_back(gl_call("glColor3f", {1, 1, 0.5}));
        out.push_back(gl_call("glBegin", {GL_POLYGON}));
        for (int v = 0; v < (header & 0x7F); v++, p += 2)
            out.push_back(gl_call("glVertex3f", {(int8_t)p[0] / 128.0, (int8_t)p[1] / 128.0, 0}));
        out.push_back(gl_call("glEnd"));
    }
}

inline void portrait(std::vector<GlCall> &out, const uint8_t *shape, int32_t ms, int32_t block8, int8_t tint) {
    int32_t d = block8 - 48;
    bool approach = d >= 0 && d <= 15;
    double red = f((tint >> 3) / 7.0), green = f((tint & 7) / 7.0);
    for (int k = 0; k < 5; k++) {
        out.push_back(gl_call("glLoadIdentity"));
        double z = approach ? d / 4 * 0.85 - 3.3 : 0.7 * sin(ms / 150.0) - 1.2;
        if (!approach && k != 2) continue;
        out.push_back(gl_call("glTranslatef", {f(k * 1.6 - 3.2), 0, f(z)}));
        polygons(out, shape, red, green);
    }
}

inline void feedback(std::vector<GlCall> &out, double gain, double step) {
    out.push_back(gl_call("glEnable", {GL_TEXTURE_2D}));
    out.push_back(gl_call("glEnable", {GL_BLEND}));
    out.push_back(gl_call("glBindTexture", {GL_TEXTURE_2D, 1}));
    out.push_back(gl_call("glCopyTexSubImage2D", {GL_TEXTURE_2D, 0, 0, 0, 0, 0, 640, 480}));
    out.push_back(gl_call("glLoadIdentity"));
    out.push_back(gl_call("glBlendFunc", {GL_ONE, GL_ONE}));
    double g = f(f(gain) * 0.2);
    out.push_back(gl_call("glColor3f", {g, g, g}));
    for (int n = 0; n < 20; n++) {
        out.push_back(gl_call("glBegin", {GL_QUADS}));
        out.push_back(gl_call("glTexCoord2f", {0, 0}));
        out.push_back(gl_call("glVertex3f", {-1, -0.75, f(-0.99)}));
        out.push_back(gl_call("glTexCoord2f", {0.625, 0}));
        out.push_back(gl_call("glVertex3f", {1, -0.75, f(-0.99)}));
        out.push_back(gl_call("glTexCoord2f", {0.625, 0.9375}));
        out.push_back(gl_call("glVertex3f", {1, 0.75, f(-0.99)}));
        out.push_back(gl_call("glTexCoord2f", {0, 0.9375}));
        out.push_back(gl_call("glVertex3f", {-1, 0.75, f(-0.99)}));
        out.push_back(gl_call("glEnd"));
        out.push_back(gl_call("glTranslatef", {0, 0, f(step)}));
    }
}

}  // namespace expected
