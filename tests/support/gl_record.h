// gl_record.h - a recording OpenGL layer for unit tests.
//
// Linked in place of the system's OpenGL, it defines every gl* entry point
// the renderer calls, with <GL/gl.h>'s signatures and C linkage, and keeps
// each call with its arguments, so a test can assert the exact calls of a
// frame:
//
//     gl_record_reset();
//     render_frame(100);
//     EXPECT_EQ(gl_calls[0], gl_call("glClear", {GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT}));
//
// There is no context and nothing is drawn; the calls return nothing.
#pragma once

#include <GL/gl.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

// One call: the entry point's name and its arguments, each widened to double
// (exact for every GLenum, GLint and GLfloat). glTexImage2D's data pointer is
// kept apart.
struct GlCall {
    std::string name;
    std::vector<double> args;
    const void *pointer = nullptr;
};

bool operator==(const GlCall &a, const GlCall &b);
inline bool operator!=(const GlCall &a, const GlCall &b) { return !(a == b); }
void PrintTo(const GlCall &call, std::ostream *out);  // for GoogleTest's messages
std::ostream &operator<<(std::ostream &out, const GlCall &call);

GlCall gl_call(const char *name, std::initializer_list<double> args = {});

// The calls since the last reset, in order.
extern std::vector<GlCall> gl_calls;
// Every call since the last reset, kept or not.
extern long gl_call_count;

// Forgets all calls. With keep false, calls are only counted from now on,
// which keeps the layer's own cost out of a benchmark.
void gl_record_reset(bool keep = true);

// The calls named `name`, in order.
std::vector<GlCall> gl_calls_named(const char *name);
