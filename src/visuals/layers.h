// layers.h - inside the renderer: the frame values that
// render_frame hands to the layer steps, and the steps themselves.
//
// render_frame (render_frame.cpp) picks the scene and fills the frame values,
// then calls the steps whose layer bits are set, always in this order:
//
//     draw_scope, draw_half_plane, draw_rings, draw_portrait, draw_feedback
//
// Every step reads only the frame values below and draws with OpenGL 1.x
// immediate mode into the current context. A step may be called on its own
// once the frame values are set, which is what the layer tests do.
#pragma once

#include "scenes.h"

#include <stdint.h>

// The half-plane's yellow, which the rings also take where the plane is not.
const float SWEEP_RED = 1.0f;
const float SWEEP_GREEN = 0.9f;
const float SWEEP_BLUE = 0.1f;

// Frame values, set by render_frame before the first layer step of a frame.
extern int32_t frame_ms;      // wall-clock milliseconds since the start
extern int32_t frame_block8;  // song position in units of 8 song rows
extern uint8_t frame_layers;  // LAYER_* bits of the scene
extern float frame_spin;      // the scene's spin
extern int8_t frame_tint;     // the scene's tint
// The samples the scope and the rings show: AUDIO_VALUES interleaved values,
// left first, or null before the first audio callback. One snapshot per
// frame, so both layers show the same sound.
extern const int16_t *frame_samples;

// The glow of the current frame, set by render_frame (scene row, then the
// opening rule) before draw_feedback reads them.
extern float feedback_gain;
extern float feedback_step;

// The `ms` of the last drawn frame; the next is due FRAME_INTERVAL_MS later.
extern int32_t last_frame_ms;

// Clears the frame and sets the projection, the identity modelview, the line
// width, and texturing and blending off. Everything else stays at OpenGL's
// initial state: layers are opaque and drawn in painter's order.
void set_up_frame();
// Ten turning oscilloscope lines (expects the identity modelview).
void draw_scope();
// The yellow half-plane whose edge sweeps about the centre of the view.
void draw_half_plane();
// The half-plane's transform, shared with the rings so that they turn together
// and a ring's colour change falls on the plane's edge.
void load_sweep_transform();
// Twelve wobbling rings, turned with the half-plane and coloured against it.
void draw_rings();
// The portrait: one bobbing copy, or five approaching ones at block8 48..63.
void draw_portrait();
// Draws one polygon list in the portrait_shape format at the current
// transform: pale polygons in (1, 1, 0.5), tinted ones in (red, green, 0).
// Stops at the first 0xFF header; a header with no vertices draws an empty
// polygon.
void draw_polygons(const uint8_t *list, float tint_red, float tint_green);
// Copies the frame into the glow texture and adds it back as 20 zoomed quads.
// Leaves texturing and blending on.
void draw_feedback();
