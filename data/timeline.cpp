// The scenes, in song order. `start` counts block16s of 16 song rows, 1.92 s
// of audio each. Rows 0 and 1 hold no glow: the opening rule fades it in with
// wall-clock time over the first 256 song rows instead. The last row (start
// 127, nothing drawn) is never reached while the demo runs: it ends at
// block16 74. It only keeps the walk inside the table.
#include "layers.h"

const TimelineRow timeline[TIMELINE_ROWS] = {
    // start, layers, spin, gain, step, tint
    {0, LAYER_SCOPE, -1, 0, 0, 0},
    {8, LAYER_SCOPE, 1, 0, 0, 0},
    {16, LAYER_PORTRAIT | LAYER_HALF_PLANE, -2, 15, 1, 48},
    {20, LAYER_PORTRAIT | LAYER_HALF_PLANE, 4, 10, 4, 0},
    {22, LAYER_PORTRAIT | LAYER_HALF_PLANE, -6, 30, 4, 48},
    {23, LAYER_PORTRAIT | LAYER_HALF_PLANE, 22, 30, 4, 48},
    {24, LAYER_SCOPE | LAYER_PORTRAIT, 3, 25, 3, 48},  // the five approaching copies
    {32, LAYER_RINGS, 0, 80, 1, 0},
    {34, LAYER_SCOPE | LAYER_RINGS, -3, 127, 1, 0},
    {39, LAYER_RINGS, 0, 80, 1, 0},
    {40, LAYER_PORTRAIT | LAYER_HALF_PLANE | LAYER_RINGS, 2, 20, 5, 48},
    {42, LAYER_PORTRAIT | LAYER_HALF_PLANE | LAYER_RINGS, -3, 10, 5, 32},
    {44, LAYER_SCOPE | LAYER_PORTRAIT, 3, 20, 5, 51},
    {46, LAYER_PORTRAIT | LAYER_HALF_PLANE | LAYER_RINGS, -3, 30, 5, 53},
    {48, LAYER_HALF_PLANE | LAYER_RINGS, 1, 0, 0, 0},
    {54, LAYER_HALF_PLANE | LAYER_RINGS, -2, 10, 5, 0},
    {56, LAYER_HALF_PLANE | LAYER_RINGS, 2, 10, 5, 0},
    {58, LAYER_HALF_PLANE | LAYER_RINGS, -2, 10, 5, 0},
    {60, LAYER_HALF_PLANE | LAYER_RINGS, 2, 10, 5, 0},
    {62, LAYER_HALF_PLANE | LAYER_RINGS, -1, 0, 0, 0},
    {127, 0, 0, 0, 0, 0},  // end of table
};
