// position.h - a moment in the song as every tool and the web page take it:
// seconds ("75.5", "1.", ".25"), a song row ("row:544") or a bar of 16 rows
// counting from 0 ("bar:34", which begins at row 544); and the whole numbers
// of the tools' other options, read the same way.
//
// Plain decimals only: no sign, exponent, hexadecimal, "inf" or spaces, so
// that a typing slip is refused rather than read as some other moment. Pure
// C++ without SDL or the rest of the synthesizer, so that the web page's
// renderer links it alone.
//
//     Position from;
//     if (!parse_position(argv[i], &from)) return usage_error(...);
//     int64_t frame = position_frame(from, 44100, synth.row_length);
#pragma once

#include <stdint.h>

enum {
    POSITION_ROWS_PER_BAR = 16,
    // The largest whole count read, of seconds, rows or bars: every
    // position's frame fits 64 bits at sample rates below 2^31 and row
    // lengths below 2^27 frames (a song's rows are under 2^20).
    POSITION_MAX_COUNT = 2147483647,
};

struct Position {
    enum Unit { SECONDS, ROW, BAR } unit;
    int64_t count;        // whole seconds, rows or bars
    int32_t nanoseconds;  // seconds only: the fraction, 0 to 999999999 (later digits dropped)
};

// A run of decimal digits at *cursor, at least one, whose value is at most
// `most` (below 2^62): its value into *value and *cursor moved past it.
// False, leaving both alone, when there is no digit there or the number
// passes `most`, however many digits it has. A whole option value is one
// whose cursor then stands on its NUL.
bool read_digits(const char **cursor, int64_t most, int64_t *value);

// Seconds, row:N or bar:N; false, leaving *position alone, for anything else.
bool parse_position(const char *text, Position *position);

// Only the seconds form, for options that take a length rather than a moment.
bool parse_seconds(const char *text, Position *position);

// The first frame of the position: seconds rounded to the nearest frame at
// `sample_rate`, rows and bars at `row_frames` frames a row.
int64_t position_frame(const Position &position, int32_t sample_rate, int32_t row_frames);
