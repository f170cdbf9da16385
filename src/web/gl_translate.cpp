// The renderer's OpenGL 1.x calls, turned into what emscripten's legacy GL
// emulation over WebGL 1 accepts. Linked in place of the system's OpenGL for
// the entry points below; every other call the renderer makes (matrices,
// enables, blending, the frame copy) goes to the emulation as it is.
//
// What WebGL and the emulation cannot take as the renderer sends it:
// - glBegin/glEnd with a colour set once for several vertices: here every
//   vertex carries the current colour and texture coordinate, and each
//   glBegin/glEnd becomes one draw from client-side arrays;
// - GL_POLYGON, GL_QUADS and GL_QUAD_STRIP: drawn as a triangle fan and as
//   triangles (the renderer's polygons are convex);
// - lines wider than one pixel (WebGL draws every line one pixel wide): each
//   segment is drawn as a strip of two triangles as the fixed-function
//   rasteriser widens it, by half the width on either side along the minor
//   axis on screen, after clipping at the near plane;
// - texture names that were never generated, and a texture whose internal
//   format differs from its data's: the renderer's names are mapped to
//   generated ones, and the internal format follows the data.
#include <GL/gl.h>
#include <math.h>

// The emulation's own entry points under their second names, for the calls
// this layer takes over and still has to make.
extern "C" {
void emscripten_glBindTexture(GLenum target, GLuint texture);
void emscripten_glTexImage2D(GLenum target, GLint level, GLint internal_format, GLsizei width, GLsizei height,
                             GLint border, GLenum format, GLenum type, const GLvoid *pixels);
}

enum {
    MAX_VERTICES = 4096,           // vertices one glBegin/glEnd keeps; the rest are dropped
    MAX_DRAWN = 6 * MAX_VERTICES,  // a wide line's two triangles per segment
    MAX_TEXTURES = 16,             // texture names the renderer may use, 1 to 15
};

struct Vertex {
    float x, y, z, w;
    float r, g, b, a;
    float s, t;
};

static Vertex kept[MAX_VERTICES];
static int32_t kept_count;
static Vertex drawn[MAX_DRAWN];
static int32_t drawn_count;
static GLenum primitive;
static float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};  // OpenGL's initial current colour
static float texcoord[2];
static float line_width = 1.0f;
static GLuint texture_names[MAX_TEXTURES];  // the renderer's name -> a generated one
static bool arrays_ready;

static void draw(GLenum mode, const Vertex *vertices, int32_t count) {
    if (count <= 0) return;
    if (!arrays_ready) {
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        arrays_ready = true;
    }
    glVertexPointer(4, GL_FLOAT, sizeof(Vertex), &vertices->x);
    glColorPointer(4, GL_FLOAT, sizeof(Vertex), &vertices->r);
    glTexCoordPointer(2, GL_FLOAT, sizeof(Vertex), &vertices->s);
    glDrawArrays(mode, 0, count);
}

static void add_drawn(const Vertex &v) {
    if (drawn_count < MAX_DRAWN) drawn[drawn_count++] = v;
}

static void add_triangle(int32_t a, int32_t b, int32_t c) {
    add_drawn(kept[a]);
    add_drawn(kept[b]);
    add_drawn(kept[c]);
}

// ---- wide lines ----

struct ClipVertex {
    double x, y, z, w;  // clip coordinates
    float r, g, b, a, s, t;
};

static double model_view[16], projection[16];  // column-major, as OpenGL keeps them
static double viewport_width, viewport_height;

static void load_transform() {
    GLfloat m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    for (int i = 0; i < 16; i++) model_view[i] = m[i];
    glGetFloatv(GL_PROJECTION_MATRIX, m);
    for (int i = 0; i < 16; i++) projection[i] = m[i];
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    viewport_width = viewport[2];
    viewport_height = viewport[3];
}

static void transform(const double *m, const double in[4], double out[4]) {
    for (int row = 0; row < 4; row++)
        out[row] = m[row] * in[0] + m[4 + row] * in[1] + m[8 + row] * in[2] + m[12 + row] * in[3];
}

static ClipVertex to_clip(const Vertex &v) {
    double object[4] = {v.x, v.y, v.z, v.w}, eye[4], clip[4];
    transform(model_view, object, eye);
    transform(projection, eye, clip);
    return ClipVertex{clip[0], clip[1], clip[2], clip[3], v.r, v.g, v.b, v.a, v.s, v.t};
}

static ClipVertex between(const ClipVertex &p, const ClipVertex &q, double f) {
    auto mix = [f](double a, double b) { return a + (b - a) * f; };
    return ClipVertex{mix(p.x, q.x),        mix(p.y, q.y),        mix(p.z, q.z),        mix(p.w, q.w),
                      (float)mix(p.r, q.r), (float)mix(p.g, q.g), (float)mix(p.b, q.b), (float)mix(p.a, q.a),
                      (float)mix(p.s, q.s), (float)mix(p.t, q.t)};
}

static Vertex shifted(const ClipVertex &p, double dx_pixels, double dy_pixels) {
    // A shift on screen is a shift in normalised device coordinates, which
    // is w times that in clip coordinates.
    double dx = dx_pixels * 2.0 / viewport_width * p.w;
    double dy = dy_pixels * 2.0 / viewport_height * p.w;
    return Vertex{(float)(p.x + dx), (float)(p.y + dy), (float)p.z, (float)p.w, p.r, p.g, p.b, p.a, p.s, p.t};
}

// One segment of a wide line as the two triangles the rasteriser fills.
static void add_wide_segment(ClipVertex p, ClipVertex q) {
    // Clip at the near plane (z = -w); everything beyond it the browser
    // clips itself once the segment is triangles.
    double dp = p.z + p.w, dq = q.z + q.w;
    if (dp < 0 && dq < 0) return;
    if (dp < 0) p = between(p, q, dp / (dp - dq));
    if (dq < 0) q = between(q, p, dq / (dq - dp));
    double dx = (q.x / q.w - p.x / p.w) * viewport_width;
    double dy = (q.y / q.w - p.y / p.w) * viewport_height;
    if (dx == 0 && dy == 0) return;
    double half = line_width / 2;
    double ox = 0, oy = 0;
    if (fabs(dx) >= fabs(dy))
        oy = half;  // an x-major line is widened up and down
    else
        ox = half;
    Vertex p0 = shifted(p, -ox, -oy), p1 = shifted(p, ox, oy);
    Vertex q0 = shifted(q, -ox, -oy), q1 = shifted(q, ox, oy);
    add_drawn(p0);
    add_drawn(p1);
    add_drawn(q0);
    add_drawn(p1);
    add_drawn(q1);
    add_drawn(q0);
}

static void draw_wide_lines() {
    load_transform();
    int32_t n = kept_count;
    ClipVertex first = to_clip(kept[0]), previous = first;
    if (primitive == GL_LINES) {
        for (int32_t i = 0; i + 1 < n; i += 2) add_wide_segment(to_clip(kept[i]), to_clip(kept[i + 1]));
    } else {
        for (int32_t i = 1; i < n; i++) {
            ClipVertex current = to_clip(kept[i]);
            add_wide_segment(previous, current);
            previous = current;
        }
        if (primitive == GL_LINE_LOOP && n > 1) add_wide_segment(previous, first);
    }
    // The vertices are clip coordinates already.
    GLint mode;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    draw(GL_TRIANGLES, drawn, drawn_count);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode((GLenum)mode);
}

// ---- the entry points taken over ----

extern "C" {

void glBegin(GLenum mode) {
    primitive = mode;
    kept_count = 0;
}

void glEnd(void) {
    drawn_count = 0;
    int32_t n = kept_count;
    switch (primitive) {
    case GL_POLYGON: draw(GL_TRIANGLE_FAN, kept, n); break;
    case GL_QUADS:
        for (int32_t i = 0; i + 3 < n; i += 4) {
            add_triangle(i, i + 1, i + 2);
            add_triangle(i, i + 2, i + 3);
        }
        draw(GL_TRIANGLES, drawn, drawn_count);
        break;
    case GL_QUAD_STRIP:
        for (int32_t i = 0; i + 3 < n; i += 2) {
            add_triangle(i, i + 1, i + 3);
            add_triangle(i, i + 3, i + 2);
        }
        draw(GL_TRIANGLES, drawn, drawn_count);
        break;
    case GL_LINES:
    case GL_LINE_STRIP:
    case GL_LINE_LOOP:
        if (line_width > 1.0f && n > 0)
            draw_wide_lines();
        else
            draw(primitive, kept, n);
        break;
    default: draw(primitive, kept, n); break;
    }
    kept_count = 0;
}

void glVertex3f(GLfloat x, GLfloat y, GLfloat z) {
    if (kept_count == MAX_VERTICES) return;
    kept[kept_count++] = Vertex{x, y, z, 1.0f, colour[0], colour[1], colour[2], colour[3], texcoord[0], texcoord[1]};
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

void glBindTexture(GLenum target, GLuint texture) {
    GLuint name = texture;
    if (texture != 0 && texture < MAX_TEXTURES) {
        if (!texture_names[texture]) glGenTextures(1, &texture_names[texture]);
        name = texture_names[texture];
    }
    emscripten_glBindTexture(target, name);
}

void glTexImage2D(GLenum target, GLint level, GLint internal_format, GLsizei width, GLsizei height, GLint border,
                  GLenum format, GLenum type, const GLvoid *pixels) {
    (void)internal_format;  // WebGL 1 wants the data's own format
    emscripten_glTexImage2D(target, level, (GLint)format, width, height, border, format, type, pixels);
}

}  // extern "C"
