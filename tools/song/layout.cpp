// Where the song's patterns fall in time: the tempo the rows really make,
// each track's patterns against the bars, and patterns that drift off the beat.
#include "song_tool.h"

#include <stdio.h>

double played_bpm() {
    if (synth.row_length <= 0) return 0.0;
    return 60.0 * SAMPLE_RATE / ((double)synth.row_length * ROWS_PER_BEAT);
}

int32_t pattern_rows(int32_t pattern) {
    if (pattern < 0 || pattern >= SYNTH_PATTERNS) return 0;
    const int32_t *cells = synth.patterns[pattern];
    int32_t rows = 0;
    // As the sequencer steps: the first cell always, then up to the end mark;
    // "vol" and "sld" share their row with their value.
    for (int32_t r = 0; r < SYNTH_CELLS && (r == 0 || cells[r] != CELL_END); r++) {
        rows++;
        if (cells[r] == CELL_VOL || cells[r] == CELL_SLD) r++;
    }
    return rows;
}

// The entry the sequencer moves to after `entry` (-1: the song's start), or
// -1 when the track is finished.
static int32_t next_entry(int32_t channel, int32_t entry) {
    entry = entry < 0 ? 0 : entry + 1;
    if (entry < SYNTH_CELLS && synth.tracks[channel][entry] == CELL_LOOP) entry = 0;
    if (entry >= SYNTH_CELLS) return -1;
    int32_t pattern = synth.tracks[channel][entry];
    return pattern >= 0 && pattern < SYNTH_PATTERNS ? entry : -1;
}

int32_t track_layout(int32_t channel, int32_t rows, Placement *placements, int32_t room) {
    int32_t count = 0, row = 0;
    for (int32_t entry = next_entry(channel, -1); entry >= 0 && row < rows; entry = next_entry(channel, entry)) {
        int32_t pattern = synth.tracks[channel][entry];
        if (count < room) placements[count] = {entry, pattern, row, pattern_rows(pattern)};
        count++;
        row += pattern_rows(pattern);
    }
    return count;
}

int32_t pattern_at_row(int32_t channel, int32_t row) {
    int32_t start = 0;
    for (int32_t entry = next_entry(channel, -1); entry >= 0; entry = next_entry(channel, entry)) {
        int32_t pattern = synth.tracks[channel][entry];
        start += pattern_rows(pattern);
        if (row < start) return pattern;
    }
    return -1;
}
