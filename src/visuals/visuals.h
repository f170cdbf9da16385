// visuals.h - the Orvanta renderer.
//
// The shell creates the glow texture once, right after the OpenGL video mode
// is set, then calls render_frame with the milliseconds since the start time
// on every pass of its frame loop:
//
//     create_feedback_texture();
//     ...
//     if (render_frame(ms)) SDL_GL_SwapBuffers();
//
// Scene changes follow the song position (the synthesizer's sample_counter);
// motion inside a scene follows `ms`. OpenGL 1.x fixed function, immediate
// mode, on the main thread only. The renderer relies on OpenGL's initial
// state for everything it does not set itself.
#pragma once

#include <stdint.h>

// Nonzero ends the frame loop. The shell raises it on a key or mouse-button
// press; render_frame raises it once the song has reached its end point.
extern uint8_t quit_requested;

// Makes the glow texture (name 1, 1024x512). Needs a current OpenGL context.
void create_feedback_texture();

// Draws the frame that is due at `ms` and returns 1, or returns 0 without any
// OpenGL call when less than 9 ms have passed since the last drawn frame.
// After a 1 the caller presents the back buffer.
int render_frame(int32_t ms);
