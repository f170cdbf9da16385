// The words a pattern cell may hold and their cell codes, row for row.
// Only octave 6 is stored: synth_init derives octaves 5 down to 1 by halving,
// so the table's order (octave by octave, c C d D e f F g G a A b) is fixed.
#include "synth.h"

const char *const note_names[NOTE_WORDS + 1] = {
    "c1", "C1", "d1", "D1", "e1", "f1", "F1", "g1", "G1", "a1", "A1", "b1",
    "c2", "C2", "d2", "D2", "e2", "f2", "F2", "g2", "G2", "a2", "A2", "b2",
    "c3", "C3", "d3", "D3", "e3", "f3", "F3", "g3", "G3", "a3", "A3", "b3",
    "c4", "C4", "d4", "D4", "e4", "f4", "F4", "g4", "G4", "a4", "A4", "b4",
    "c5", "C5", "d5", "D5", "e5", "f5", "F5", "g5", "G5", "a5", "A5", "b5",
    "c6", "C6", "d6", "D6", "e6", "f6", "F6", "g6", "G6", "a6", "A6", "b6",
    "echo1", "echo0", "stop", "vol", "sld",
    "0",  // sentinel: never matched, so the field "0" reads as an empty cell
};

int32_t note_values[NOTE_WORDS] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1047, 1109, 1175, 1245, 1319, 1397, 1480, 1568, 1661, 1760, 1864, 1976,
    CELL_ECHO_ON, CELL_ECHO_OFF, CELL_STOP, CELL_VOL, CELL_SLD,
};

