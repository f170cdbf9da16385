// Where the song's patterns fall in time: the tempo the rows really make,
// each track's patterns against the bars, and patterns that drift off the beat.
#include "song_tool.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

double played_bpm(const SynthState &s) {
    if (s.row_length <= 0) return 0.0;
    return 60.0 * SAMPLE_RATE / ((double)s.row_length * ROWS_PER_BEAT);
}

int32_t pattern_rows(const SynthState &s, int32_t pattern) {
    if (pattern < 0 || pattern >= SYNTH_PATTERNS) return 0;
    const int32_t *cells = s.patterns[pattern];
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
static int32_t next_entry(const SynthState &s, int32_t channel, int32_t entry) {
    entry = entry < 0 ? 0 : entry + 1;
    if (entry < SYNTH_CELLS && s.tracks[channel][entry] == CELL_LOOP) entry = 0;
    if (entry >= SYNTH_CELLS) return -1;
    int32_t pattern = s.tracks[channel][entry];
    return pattern >= 0 && pattern < SYNTH_PATTERNS ? entry : -1;
}

int32_t track_layout(const SynthState &s, int32_t channel, int32_t rows, Placement *placements, int32_t room) {
    int32_t count = 0, row = 0;
    for (int32_t entry = next_entry(s, channel, -1); entry >= 0 && row < rows; entry = next_entry(s, channel, entry)) {
        int32_t pattern = s.tracks[channel][entry];
        if (count < room) placements[count] = {entry, pattern, row, pattern_rows(s, pattern)};
        count++;
        row += pattern_rows(s, pattern);
    }
    return count;
}

int32_t pattern_at_row(const SynthState &s, int32_t channel, int32_t row) {
    int32_t start = 0;
    for (int32_t entry = next_entry(s, channel, -1); entry >= 0; entry = next_entry(s, channel, entry)) {
        int32_t pattern = s.tracks[channel][entry];
        start += pattern_rows(s, pattern);
        if (row < start) return pattern;
    }
    return -1;
}

// ---- what check says of the layout ----

// The lines of the song that the layout speaks of.
struct LayoutLines {
    int32_t tempo_line;  // the last tempo line, the one in force; 0 for none
    long long tempo_written;
    int32_t pattern_line[SYNTH_PATTERNS];  // the line that defines each pattern, 0 for none
};

static void find_lines(const SongFile &song, LayoutLines *found) {
    *found = {};
    static char *lines[SONG_MAX_LINES];
    static int32_t numbers[SONG_MAX_LINES];
    int32_t count;
    char *text = song_text_lines(song, lines, numbers, &count);
    if (!text) return;
    for (int32_t i = 0; i < count; i++) {
        const char *line = lines[i];
        if (strncmp(line, "bpm:", 4) == 0 && line[4] >= '0' && line[4] <= '9') {
            found->tempo_line = numbers[i];
            found->tempo_written = strtoll(line + 4, nullptr, 10);
        } else if (line[0] == 'p' && line[1] >= '0' && line[1] <= '9') {
            long pattern = strtol(line + 1, nullptr, 10);
            if (pattern >= 0 && pattern < SYNTH_PATTERNS) found->pattern_line[pattern] = numbers[i];
        }
    }
    free(text);
}

void print_tempo_note(const SongFile &song, const SynthState &s) {
    LayoutLines lines;
    find_lines(song, &lines);
    if (!lines.tempo_line || s.row_length <= 0) return;
    char played[32], written[32];
    snprintf(played, sizeof played, "%.2f", played_bpm(s));
    snprintf(written, sizeof written, "%lld.00", lines.tempo_written);
    if (strcmp(played, written) == 0) return;
    fprintf(stderr, "%s:%d: note: bpm:%lld plays at %s bpm: a row is a whole number of frames (%d)\n", shown(song.name),
            lines.tempo_line, lines.tempo_written, played, s.row_length);
}

enum { PLACEMENTS = 8192 };  // patterns listed per track: past the demo's end at any sane tempo
static Placement placements[PLACEMENTS];

// The rows the demo plays, as far as a layout is worth listing.
static int32_t demo_rows(const SynthState &s) {
    return s.row_length > 0 ? (DEMO_FRAMES + s.row_length - 1) / s.row_length : 0;
}

// A track's first pattern sets where its bars fall; when every track begins
// with a pattern of the same length (the demo's own song sets each channel's
// volume in a first row of its own), they stay together, and the bars of the
// song are simply that much later.
static bool common_lead_in(const SynthState &s, int32_t channels, int32_t *rows) {
    *rows = -1;
    for (int32_t j = 1; j <= channels; j++) {
        int32_t first = next_entry(s, j, -1);
        if (first < 0) continue;
        int32_t r = pattern_rows(s, s.tracks[j][first]);
        if (*rows >= 0 && r != *rows) return false;
        *rows = r;
    }
    return *rows >= 0;
}

// The rows of pattern `pattern` that hold a command rather than a note or a
// rest: vol, sld, echo1 and echo0 each take a row of their own.
static int32_t command_rows(const SynthState &s, int32_t pattern) {
    const int32_t *cells = s.patterns[pattern];
    int32_t commands = 0;
    for (int32_t r = 0; r < SYNTH_CELLS && (r == 0 || cells[r] != CELL_END); r++) {
        bool takes_value = cells[r] == CELL_VOL || cells[r] == CELL_SLD;
        commands += takes_value || cells[r] == CELL_ECHO_ON || cells[r] == CELL_ECHO_OFF;
        if (takes_value) r++;
    }
    return commands;
}

int32_t layout_warnings(const SongFile &song, const SynthState &s, SongProblem *list, int32_t room) {
    int32_t channels = song_channels(&s);
    static bool played[SYNTH_PATTERNS], later[SYNTH_PATTERNS];
    memset(played, 0, sizeof played);
    memset(later, 0, sizeof later);
    // Every pattern a played track names, and whether it comes anywhere but
    // first in its track.
    for (int32_t j = 1; j <= channels; j++)
        for (int32_t entry = next_entry(s, j, -1), n = 0; entry >= 0 && n < SYNTH_CELLS; n++) {
            played[s.tracks[j][entry]] = true;
            if (entry > 0) later[s.tracks[j][entry]] = true;
            int32_t next = next_entry(s, j, entry);
            entry = next > entry ? next : -1;  // a loop brings back what was seen
        }
    int32_t lead;
    bool together = common_lead_in(s, channels, &lead);
    int32_t whole = 0, off = 0;
    for (int32_t p = 0; p < SYNTH_PATTERNS; p++) {
        if (!played[p] || (together && !later[p])) continue;
        if (pattern_rows(s, p) % ROWS_PER_BEAT)
            off++;
        else
            whole++;
    }
    // A pattern drifts when the song keeps a beat otherwise (every other
    // pattern is whole beats, or most are), and whatever the others do when
    // its notes and rests alone would be whole beats: a command row pushed it off.
    bool song_keeps_beat = whole > 0 && (off == 1 || whole > off);
    LayoutLines lines;
    find_lines(song, &lines);
    int32_t count = 0;
    for (int32_t p = 0; p < SYNTH_PATTERNS; p++) {
        if (!played[p] || (together && !later[p]) || pattern_rows(s, p) % ROWS_PER_BEAT == 0) continue;
        int32_t commands = command_rows(s, p);
        bool pushed = commands > 0 && (pattern_rows(s, p) - commands) % ROWS_PER_BEAT == 0;
        if (!song_keeps_beat && !pushed) continue;
        if (count < room) {
            list[count].line = lines.pattern_line[p] ? lines.pattern_line[p] : 1;
            snprintf(list[count].message, sizeof list[count].message,
                     "pattern p%d is %d row%s, not whole beats: what follows it is off the bar%s", p,
                     pattern_rows(s, p), pattern_rows(s, p) == 1 ? "" : "s",
                     commands ? " (vol, sld and echo take a row each)" : "");
        }
        count++;
    }
    return count < room ? count : room;
}

void print_layout(const SongFile &song, const SynthState &s) {
    int32_t channels = song_channels(&s);
    LayoutLines lines;
    find_lines(song, &lines);
    if (s.row_length > 0)
        printf("%s: bpm:%lld plays at %.2f bpm (rows of %d frames); bars of %d rows, %d beats of %d\n",
               shown(song.name), lines.tempo_written, played_bpm(s), s.row_length, (int)ROWS_PER_BAR,
               (int)(ROWS_PER_BAR / ROWS_PER_BEAT), (int)ROWS_PER_BEAT);
    else
        printf("%s: no tempo: nothing plays\n", shown(song.name));
    int32_t rows = demo_rows(s);
    for (int32_t j = 1; j <= channels; j++) {
        int32_t count = track_layout(s, j, rows, placements, PLACEMENTS);
        if (count > PLACEMENTS) count = PLACEMENTS;
        printf("\ntrack %d:\n    row   bar+row  pattern  rows\n", j);
        for (int32_t k = 0; k < count; k++) {
            const Placement &p = placements[k];
            if (k > 0 && p.entry <= placements[k - 1].entry) {
                // A loop, back to the first entry: later passes repeat this one.
                int32_t cycle = p.first_row;
                printf("  %5d  %5d+%-2d  loop: the same again every %d rows%s\n", p.first_row,
                       p.first_row / ROWS_PER_BAR, p.first_row % ROWS_PER_BAR, cycle,
                       cycle % ROWS_PER_BAR ? ", which is not whole bars: each pass falls later against them" : "");
                break;
            }
            const char *note = p.rows % ROWS_PER_BEAT       ? "  not whole beats"
                               : p.first_row % ROWS_PER_BAR ? "  off the bar"
                                                            : "";
            printf("  %5d  %5d+%-2d  p%-6d %4d%s\n", p.first_row, p.first_row / ROWS_PER_BAR,
                   p.first_row % ROWS_PER_BAR, p.pattern, p.rows, note);
            if (k == count - 1 && next_entry(s, j, p.entry) < 0)
                printf("  %5d  %5d+%-2d  the end of the track\n", p.first_row + p.rows,
                       (p.first_row + p.rows) / ROWS_PER_BAR, (p.first_row + p.rows) % ROWS_PER_BAR);
        }
    }
}
