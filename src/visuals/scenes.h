// scenes.h - the renderer's compiled-in data as others may read it: the
// scene timeline (data/timeline.cpp) and the portrait's polygon list
// (data/portrait.cpp), with the layer bits a scene switches on. Tools that
// report on the scenes and the web front end read these; how the renderer
// draws them stays inside src/visuals.
#pragma once

#include <stdint.h>

// Layer bits of TimelineRow::layers.
enum {
    LAYER_SCOPE = 1,
    LAYER_PORTRAIT = 2,
    LAYER_HALF_PLANE = 4,
    LAYER_RINGS = 8,
};

// One scene. The scene in force is the last row whose `start` is at most the
// song position in units of 16 song rows (block16).
struct TimelineRow {
    int8_t start;   // first block16 of the scene
    int8_t layers;  // LAYER_* bits; only the low 8 bits count
    int8_t spin;    // rotation rate: scope ms*spin/100 degrees, others ms*spin/10
    int8_t gain;    // glow brightness in hundredths
    int8_t step;    // glow quad spacing in hundredths of a unit
    int8_t tint;    // portrait shadow colour: red (tint >> 3) / 7, green (tint & 7) / 7
};

// data/timeline.cpp: 21 rows in ascending `start`; the last one (start 127,
// nothing drawn) ends every walk.
enum { TIMELINE_ROWS = 21 };
extern const TimelineRow timeline[TIMELINE_ROWS];

// data/portrait.cpp: polygon records, each a header byte (0x80 = tint colour,
// low 7 bits = vertex count) and that many (x, y) pairs of signed bytes in
// 1/128 units, ended by a 0xFF header.
enum { PORTRAIT_BYTES = 322, PORTRAIT_END = 0xFF };
extern const uint8_t portrait_shape[PORTRAIT_BYTES];
