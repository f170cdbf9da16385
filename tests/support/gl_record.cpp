// The recording OpenGL layer: the definitions take their signatures from
// <GL/gl.h>, so a mismatch with the real library fails to compile.
#include "gl_record.h"

#include <string.h>

std::vector<GlCall> gl_calls;
long gl_call_count;
static bool keep_calls = true;

void gl_record_reset(bool keep) {
    gl_calls.clear();
    gl_call_count = 0;
    keep_calls = keep;
}

GlCall gl_call(const char *name, std::initializer_list<double> args) {
    GlCall call;
    call.name = name;
    call.args = args;
    return call;
}

bool operator==(const GlCall &a, const GlCall &b) {
    return a.name == b.name && a.args == b.args && a.pointer == b.pointer;
}

std::ostream &operator<<(std::ostream &out, const GlCall &call) {
    out << call.name << "(";
    char number[40];
    for (size_t i = 0; i < call.args.size(); i++) {
        snprintf(number, sizeof number, "%.9g", call.args[i]);
        out << (i ? ", " : "") << number;
    }
    if (call.pointer) out << ", " << call.pointer;
    return out << ")";
}

void PrintTo(const GlCall &call, std::ostream *out) { *out << call; }

std::vector<GlCall> gl_calls_named(const char *name) {
    std::vector<GlCall> found;
    for (const GlCall &call : gl_calls)
        if (call.name == name) found.push_back(call);
    return found;
}

static void record(const char *name, std::initializer_list<double> args, const void *pointer = nullptr) {
    gl_call_count++;
    if (!keep_calls) return;
    gl_calls.push_back(gl_call(name, args));
    gl_calls.back().pointer = pointer;
}

extern "C" {

void glClear(GLbitfield mask) { record("glClear", {(double)mask}); }
void glMatrixMode(GLenum mode) { record("glMatrixMode", {(double)mode}); }
void glLoadIdentity(void) { record("glLoadIdentity", {}); }
void glFrustum(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble near_val, GLdouble far_val) {
    record("glFrustum", {left, right, bottom, top, near_val, far_val});
}
void glLineWidth(GLfloat width) { record("glLineWidth", {width}); }
void glEnable(GLenum cap) { record("glEnable", {(double)cap}); }
void glDisable(GLenum cap) { record("glDisable", {(double)cap}); }
void glBindTexture(GLenum target, GLuint texture) { record("glBindTexture", {(double)target, (double)texture}); }
void glPixelStorei(GLenum pname, GLint param) { record("glPixelStorei", {(double)pname, (double)param}); }
void glTexParameteri(GLenum target, GLenum pname, GLint param) {
    record("glTexParameteri", {(double)target, (double)pname, (double)param});
}
void glTexParameterf(GLenum target, GLenum pname, GLfloat param) {
    record("glTexParameterf", {(double)target, (double)pname, param});
}
void glTexImage2D(GLenum target, GLint level, GLint internal_format, GLsizei width, GLsizei height, GLint border,
                  GLenum format, GLenum type, const GLvoid *pixels) {
    record("glTexImage2D",
           {(double)target, (double)level, (double)internal_format, (double)width, (double)height, (double)border,
            (double)format, (double)type},
           pixels);
}
void glCopyTexSubImage2D(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint x, GLint y, GLsizei width,
                         GLsizei height) {
    record("glCopyTexSubImage2D", {(double)target, (double)level, (double)xoffset, (double)yoffset, (double)x,
                                   (double)y, (double)width, (double)height});
}
void glBlendFunc(GLenum sfactor, GLenum dfactor) { record("glBlendFunc", {(double)sfactor, (double)dfactor}); }
void glColor3f(GLfloat red, GLfloat green, GLfloat blue) { record("glColor3f", {red, green, blue}); }
void glBegin(GLenum mode) { record("glBegin", {(double)mode}); }
void glEnd(void) { record("glEnd", {}); }
void glVertex3f(GLfloat x, GLfloat y, GLfloat z) { record("glVertex3f", {x, y, z}); }
void glTexCoord2f(GLfloat s, GLfloat t) { record("glTexCoord2f", {s, t}); }
void glTranslatef(GLfloat x, GLfloat y, GLfloat z) { record("glTranslatef", {x, y, z}); }
void glRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z) { record("glRotatef", {angle, x, y, z}); }

}  // extern "C"
