// The renderer's OpenGL 1.x calls, translated for WebGL 1: the ~20 entry
// points it uses, each under its own name, over two shaders and a few calls
// into the page (the webgl_* imports, index.html).
//
// The fixed-function work is done here: the projection and modelview matrix
// stacks (one level each, all the renderer needs), the transform of every
// vertex into clip coordinates, and primitives WebGL lacks made triangles:
// - GL_POLYGON as a fan, GL_QUADS and GL_QUAD_STRIP as pairs of triangles
//   (the renderer's polygons are convex);
// - lines wider than one pixel (WebGL draws every line one pixel wide): each
//   segment as the two triangles the fixed-function rasteriser fills, widened
//   by half the width on either side along the minor axis on screen, after
//   clipping at the near plane.
// The vertices of consecutive glBegin/glEnd pairs are kept in one batch and
// drawn together, so a frame is a handful of draws: the batch goes to WebGL
// whenever a call changes what it would be drawn with, and at the frame's end.
// The page draws with one of two shaders, the colour alone or, with texturing
// on, the colour times the texture (the fixed pipeline's GL_MODULATE).
//
// A texture whose two filters differ makes software WebGL (SwiftShader) work
// out per pixel which one applies; for the glow, which magnifies the frame
// twenty times over, that was a sixth of a frame's CPU time. A batch of
// textured triangles that all magnify the texture (or draw it 1:1) is drawn
// with the minifying filter set to the magnifying one: the minifying filter
// cannot apply to it, so the picture is the same.
#include "visuals.h"
#include "web.h"

#include <GL/gl.h>
#include <math.h>

#ifdef __wasm__
#define IMPORT(name) extern "C" __attribute__((import_module("env"), import_name(#name)))
#else
#define IMPORT(name) extern "C"  // natively, a test's stand-ins
#endif

// What the page does with WebGL for us.
IMPORT(webgl_clear) void webgl_clear(GLbitfield mask);
IMPORT(webgl_draw) void webgl_draw(GLenum mode, const void *vertices, int32_t count, int32_t textured, int32_t blended);
IMPORT(webgl_blend_func) void webgl_blend_func(GLenum source, GLenum destination);
IMPORT(webgl_bind_texture) void webgl_bind_texture(GLuint name);
IMPORT(webgl_texture) void webgl_texture(GLsizei width, GLsizei height, GLenum format, GLenum type);
IMPORT(webgl_tex_parameter) void webgl_tex_parameter(GLenum name, GLint value);
IMPORT(webgl_pixel_store) void webgl_pixel_store(GLenum name, GLint value);
IMPORT(webgl_copy) void webgl_copy(GLint xoffset, GLint yoffset, GLint x, GLint y, GLsizei width, GLsizei height);

enum {
    MAX_KEPT = 4096,                 // vertices one glBegin/glEnd keeps; the rest are dropped
    MAX_BATCH = 49152,               // vertices drawn at once; a fuller batch is drawn early
    VIEWPORT_WIDTH = DISPLAY_WIDTH,  // the drawing buffer, which the page keeps at the demo's size
    VIEWPORT_HEIGHT = DISPLAY_HEIGHT,
};

// As the shader reads it (index.html): position in clip coordinates, colour,
// texture coordinate.
struct Vertex {
    float x, y, z, w;
    float r, g, b, a;
    float s, t;
};

struct Matrix {
    float m[16];  // column-major, as OpenGL keeps them
};

static const Matrix IDENTITY = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

static Matrix model_view = IDENTITY, projection = IDENTITY;
static Matrix *current = &model_view;
static Vertex kept[MAX_KEPT];  // the current glBegin's, in object coordinates
static int32_t kept_count;
static GLenum primitive;
static Vertex batch[MAX_BATCH];
static int32_t batch_count;
static GLenum batch_mode = GL_TRIANGLES;
static float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};  // OpenGL's initial current colour
static float texcoord[2];
static float line_width = 1.0f;
static bool texturing, blending;
// The renderer's one texture: its size and filters as the renderer set them,
// and the minifying filter WebGL has now.
static int32_t texture_width, texture_height;
static GLint min_filter = GL_NEAREST_MIPMAP_LINEAR, mag_filter = GL_LINEAR;  // OpenGL's initial ones
static GLint webgl_min_filter = GL_NEAREST_MIPMAP_LINEAR;
static bool batch_magnifies = true;  // every triangle in the batch magnifies the texture

void gl_translate_flush() {
    if (batch_count > 0) {
        if (texturing) {
            // Only a filter without mipmaps may be swapped: a mipmapping one
            // on a texture without mipmaps leaves it incomplete, and that
            // shows as black.
            bool swap = batch_magnifies && (min_filter == GL_NEAREST || min_filter == GL_LINEAR);
            GLint wanted = swap ? mag_filter : min_filter;
            if (wanted != webgl_min_filter) webgl_tex_parameter(GL_TEXTURE_MIN_FILTER, webgl_min_filter = wanted);
        }
        webgl_draw(batch_mode, batch, batch_count, texturing, blending);
    }
    batch_count = 0;
    batch_magnifies = true;
}

// Whether a triangle in clip coordinates shows the texture magnified or 1:1
// everywhere: OpenGL's scale factor (the larger of the texel steps per pixel
// across and up) at most 1. Only a triangle facing the screen (one w) maps the
// texture affinely, with one scale all over; any other counts as minifying.
static bool magnifies(const Vertex &a, const Vertex &b, const Vertex &c) {
    if (a.w != b.w || a.w != c.w || a.w <= 0.0f) return false;
    double to_x = VIEWPORT_WIDTH / 2.0 / a.w, to_y = VIEWPORT_HEIGHT / 2.0 / a.w;
    double x1 = (b.x - a.x) * to_x, y1 = (b.y - a.y) * to_y, x2 = (c.x - a.x) * to_x, y2 = (c.y - a.y) * to_y;
    double u1 = (double)(b.s - a.s) * texture_width, v1 = (double)(b.t - a.t) * texture_height;
    double u2 = (double)(c.s - a.s) * texture_width, v2 = (double)(c.t - a.t) * texture_height;
    double area = x1 * y2 - x2 * y1;
    if (area == 0.0) return true;  // no pixel is drawn
    // Texel steps per pixel across (x) and up (y).
    double ux = (u1 * y2 - u2 * y1) / area, vx = (v1 * y2 - v2 * y1) / area;
    double uy = (x1 * u2 - x2 * u1) / area, vy = (x1 * v2 - x2 * v1) / area;
    return ux * ux + vx * vx <= 1.0 && uy * uy + vy * vy <= 1.0;
}

static void add(const Vertex &v, GLenum mode) {
    if (mode != batch_mode || batch_count == MAX_BATCH) {
        gl_translate_flush();
        batch_mode = mode;
    }
    batch[batch_count++] = v;
    // Triangles come whole (MAX_BATCH is a multiple of 3); textured lines
    // are not judged.
    if (texturing && batch_magnifies) {
        if (mode != GL_TRIANGLES)
            batch_magnifies = false;
        else if (batch_count % 3 == 0)
            batch_magnifies = magnifies(batch[batch_count - 3], batch[batch_count - 2], batch[batch_count - 1]);
    }
}

// ---- matrices ----

static void multiply(const Matrix &by) {
    Matrix result;
    for (int column = 0; column < 4; column++)
        for (int row = 0; row < 4; row++) {
            float sum = 0.0f;
            for (int k = 0; k < 4; k++) sum += current->m[4 * k + row] * by.m[4 * column + k];
            result.m[4 * column + row] = sum;
        }
    *current = result;
}

static void transform(const Matrix &matrix, const float in[4], float out[4]) {
    for (int row = 0; row < 4; row++)
        out[row] =
            matrix.m[row] * in[0] + matrix.m[4 + row] * in[1] + matrix.m[8 + row] * in[2] + matrix.m[12 + row] * in[3];
}

static Vertex to_clip(const Vertex &v) {
    float object[4] = {v.x, v.y, v.z, 1.0f}, eye[4], clip[4];
    transform(model_view, object, eye);
    transform(projection, eye, clip);
    return Vertex{clip[0], clip[1], clip[2], clip[3], v.r, v.g, v.b, v.a, v.s, v.t};
}

// ---- wide lines ----

static Vertex between(const Vertex &p, const Vertex &q, float f) {
    auto mix = [f](float a, float b) { return a + (b - a) * f; };
    return Vertex{mix(p.x, q.x), mix(p.y, q.y), mix(p.z, q.z), mix(p.w, q.w), mix(p.r, q.r),
                  mix(p.g, q.g), mix(p.b, q.b), mix(p.a, q.a), mix(p.s, q.s), mix(p.t, q.t)};
}

static Vertex shifted(const Vertex &p, float dx_pixels, float dy_pixels) {
    // A shift on screen is a shift in normalised device coordinates, which is
    // w times that in clip coordinates.
    Vertex v = p;
    v.x += dx_pixels * 2.0f / VIEWPORT_WIDTH * p.w;
    v.y += dy_pixels * 2.0f / VIEWPORT_HEIGHT * p.w;
    return v;
}

// One segment of a wide line, in clip coordinates, as two triangles.
static void add_wide_segment(Vertex p, Vertex q) {
    // Clip at the near plane (z = -w); WebGL clips the rest of the triangles.
    float dp = p.z + p.w, dq = q.z + q.w;
    if (dp < 0 && dq < 0) return;
    if (dp < 0) p = between(p, q, dp / (dp - dq));
    if (dq < 0) q = between(q, p, dq / (dq - dp));
    float dx = (q.x / q.w - p.x / p.w) * VIEWPORT_WIDTH;
    float dy = (q.y / q.w - p.y / p.w) * VIEWPORT_HEIGHT;
    if (dx == 0 && dy == 0) return;
    float half = line_width / 2, ox = 0, oy = 0;
    if (fabsf(dx) >= fabsf(dy))
        oy = half;  // an x-major line is widened up and down
    else
        ox = half;
    Vertex p0 = shifted(p, -ox, -oy), p1 = shifted(p, ox, oy);
    Vertex q0 = shifted(q, -ox, -oy), q1 = shifted(q, ox, oy);
    const Vertex *corners[6] = {&p0, &p1, &q0, &p1, &q1, &q0};
    for (const Vertex *v : corners) add(*v, GL_TRIANGLES);
}

static void add_lines() {
    int32_t n = kept_count;
    bool wide = line_width > 1.0f;
    auto segment = [wide](int32_t a, int32_t b) {
        if (wide) {
            add_wide_segment(kept[a], kept[b]);
        } else {
            add(kept[a], GL_LINES);
            add(kept[b], GL_LINES);
        }
    };
    if (primitive == GL_LINES) {
        for (int32_t i = 0; i + 1 < n; i += 2) segment(i, i + 1);
        return;
    }
    for (int32_t i = 1; i < n; i++) segment(i - 1, i);
    if (primitive == GL_LINE_LOOP && n > 2) segment(n - 1, 0);
}

// ---- the entry points ----

extern "C" {

void glMatrixMode(GLenum mode) { current = mode == GL_PROJECTION ? &projection : &model_view; }

void glLoadIdentity(void) { *current = IDENTITY; }

void glFrustum(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble near_plane, GLdouble far_plane) {
    Matrix f = {};
    f.m[0] = (float)(2 * near_plane / (right - left));
    f.m[5] = (float)(2 * near_plane / (top - bottom));
    f.m[8] = (float)((right + left) / (right - left));
    f.m[9] = (float)((top + bottom) / (top - bottom));
    f.m[10] = (float)(-(far_plane + near_plane) / (far_plane - near_plane));
    f.m[11] = -1.0f;
    f.m[14] = (float)(-2 * far_plane * near_plane / (far_plane - near_plane));
    multiply(f);
}

void glTranslatef(GLfloat x, GLfloat y, GLfloat z) {
    Matrix t = IDENTITY;
    t.m[12] = x;
    t.m[13] = y;
    t.m[14] = z;
    multiply(t);
}

void glRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z) {
    float length = sqrtf(x * x + y * y + z * z);
    if (length == 0.0f) return;
    x /= length;
    y /= length;
    z /= length;
    float radians = angle * (float)(M_PI / 180.0);
    float c = cosf(radians), s = sinf(radians), d = 1.0f - c;
    Matrix r = {{x * x * d + c, y * x * d + z * s, x * z * d - y * s, 0, x * y * d - z * s, y * y * d + c,
                 y * z * d + x * s, 0, x * z * d + y * s, y * z * d - x * s, z * z * d + c, 0, 0, 0, 0, 1}};
    multiply(r);
}

void glBegin(GLenum mode) {
    primitive = mode;
    kept_count = 0;
}

void glVertex3f(GLfloat x, GLfloat y, GLfloat z) {
    if (kept_count == MAX_KEPT) return;
    kept[kept_count++] = Vertex{x, y, z, 1.0f, colour[0], colour[1], colour[2], colour[3], texcoord[0], texcoord[1]};
}

// Triangles of one quad (vertices 0 to 3) and of one step of a quad strip,
// in the order the fixed pipeline splits them.
static const int32_t QUAD_TRIANGLES[6] = {0, 1, 2, 0, 2, 3};
static const int32_t STRIP_TRIANGLES[6] = {0, 1, 3, 0, 3, 2};

void glEnd(void) {
    int32_t n = kept_count;
    for (int32_t i = 0; i < n; i++) kept[i] = to_clip(kept[i]);
    switch (primitive) {
    case GL_TRIANGLES:
        for (int32_t i = 0; i + 2 < n; i += 3)
            for (int32_t k = 0; k < 3; k++) add(kept[i + k], GL_TRIANGLES);
        break;
    case GL_POLYGON:
    case GL_TRIANGLE_FAN:
        for (int32_t i = 1; i + 1 < n; i++) {
            add(kept[0], GL_TRIANGLES);
            add(kept[i], GL_TRIANGLES);
            add(kept[i + 1], GL_TRIANGLES);
        }
        break;
    case GL_QUADS:
        for (int32_t i = 0; i + 3 < n; i += 4)
            for (int32_t k : QUAD_TRIANGLES) add(kept[i + k], GL_TRIANGLES);
        break;
    case GL_QUAD_STRIP:
        for (int32_t i = 0; i + 3 < n; i += 2)
            for (int32_t k : STRIP_TRIANGLES) add(kept[i + k], GL_TRIANGLES);
        break;
    case GL_LINES:
    case GL_LINE_STRIP:
    case GL_LINE_LOOP: add_lines(); break;
    default: break;  // points and strips of triangles: the renderer draws none
    }
    kept_count = 0;
}

void glColor3f(GLfloat red, GLfloat green, GLfloat blue) {
    colour[0] = red;
    colour[1] = green;
    colour[2] = blue;
    colour[3] = 1.0f;
}

void glTexCoord2f(GLfloat s, GLfloat t) {
    texcoord[0] = s;
    texcoord[1] = t;
}

void glLineWidth(GLfloat width) { line_width = width; }

static void set_capability(GLenum capability, bool on) {
    bool *flag = capability == GL_TEXTURE_2D ? &texturing : capability == GL_BLEND ? &blending : nullptr;
    if (!flag || *flag == on) return;  // depth test and culling stay off, as the renderer relies on
    gl_translate_flush();
    *flag = on;
}

void glEnable(GLenum capability) { set_capability(capability, true); }
void glDisable(GLenum capability) { set_capability(capability, false); }

void glClear(GLbitfield mask) {
    gl_translate_flush();
    webgl_clear(mask);
}

void glBlendFunc(GLenum source, GLenum destination) {
    gl_translate_flush();
    webgl_blend_func(source, destination);
}

void glBindTexture(GLenum, GLuint texture) {
    gl_translate_flush();
    webgl_bind_texture(texture);
}

void glPixelStorei(GLenum name, GLint value) { webgl_pixel_store(name, value); }

void glTexParameteri(GLenum, GLenum name, GLint value) {
    gl_translate_flush();
    if (name == GL_TEXTURE_MIN_FILTER) {
        min_filter = value;  // given to WebGL with the next textured batch
        return;
    }
    if (name == GL_TEXTURE_MAG_FILTER) mag_filter = value;
    webgl_tex_parameter(name, value);
}

void glTexParameterf(GLenum target, GLenum name, GLfloat value) { glTexParameteri(target, name, (GLint)value); }

void glTexImage2D(GLenum, GLint, GLint, GLsizei width, GLsizei height, GLint, GLenum format, GLenum type,
                  const GLvoid *) {
    // WebGL 1 wants the internal format to be the data's; the renderer gives
    // no data, only the size.
    gl_translate_flush();
    texture_width = width;
    texture_height = height;
    webgl_texture(width, height, format, type);
}

void glCopyTexSubImage2D(GLenum, GLint, GLint xoffset, GLint yoffset, GLint x, GLint y, GLsizei width, GLsizei height) {
    gl_translate_flush();  // the copy takes what has been drawn so far
    webgl_copy(xoffset, yoffset, x, y, width, height);
}

}  // extern "C"
