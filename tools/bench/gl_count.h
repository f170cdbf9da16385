// gl_count.h - an OpenGL layer for the benchmarks that only counts.
//
// Linked in place of the system's OpenGL, it defines every gl* entry point
// the renderer calls, with <GL/gl.h>'s signatures and C linkage, and does
// nothing but count the calls: what a benchmark times is the renderer's own
// work, nothing of a driver's. There is no context and nothing is drawn.
#pragma once

// The calls since the program started or since the benchmark set it to 0.
extern long gl_call_count;
