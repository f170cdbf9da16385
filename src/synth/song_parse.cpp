// The song text parser: tempo, instruments (rendered here), patterns and
// tracks, read from a line-based text into the synthesizer's tables.
//
// Well-formed text is read exactly as the format defines it. Text that breaks
// the format is mended on the spot, or by the checks after the last line, so
// that the sequencer and mixer never leave a table; each mend is recorded as a
// problem with its line.
#include "synth.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

SongProblem song_problems[SONG_MAX_PROBLEMS];
int32_t song_problem_count;

enum {
    CELL_CONTENT = SYNTH_CELLS - 1,  // cells before the end mark
};

// The parse under way: the record it fills (the player's, or a check's own),
// whether it allocates and renders, its longest instrument, and the list its
// problems go to.
static SynthState *song;
static bool rendering;
static int32_t max_samples;
static SongProblem *problems;
static int32_t *problem_count;

// What the parser knows beyond the tables, for the checks after the last line.
static int32_t pattern_line[SYNTH_PATTERNS];  // line of the pattern's last line; 0 = none
static int32_t track_line[SYNTH_CHANNELS];
static int32_t echo_capacity[SYNTH_CHANNELS];  // length each echo line was allocated with

void song_problem_add(SongProblem *list, int32_t *count, int32_t line, const char *format, va_list args) {
    if (*count < SONG_MAX_PROBLEMS) {
        list[*count].line = line;
        vsnprintf(list[*count].message, sizeof list[*count].message, format, args);
    }
    if (*count < INT32_MAX) ++*count;
}

static void problem(int32_t line, const char *format, ...) {
    va_list args;
    va_start(args, format);
    song_problem_add(problems, problem_count, line, format, args);
    va_end(args);
}

// A stable insertion sort: a list holds at most SONG_MAX_PROBLEMS, nearly in
// order already.
void song_problems_sort(SongProblem *list, int32_t count) {
    int32_t kept = count < SONG_MAX_PROBLEMS ? count : SONG_MAX_PROBLEMS;
    for (int32_t i = 1; i < kept; i++) {
        SongProblem p = list[i];
        int32_t j = i;
        for (; j > 0 && list[j - 1].line > p.line; j--) list[j] = list[j - 1];
        list[j] = p;
    }
}

void strip_blanks(char *text) {
    char *to = text;
    for (const char *from = text; *from; from++)
        if (*from != '\r' && *from != ' ') *to++ = *from;
    *to = '\0';
}

// A decimal integer as the C library's atoi reads it: leading white space, an
// optional sign, digits, and 0 when there are no digits. A value beyond 32 bits
// becomes the nearest 32-bit value and is reported.
static int32_t read_number(const char *s, int32_t line) {
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) s++;
    bool negative = *s == '-';
    if (*s == '-' || *s == '+') s++;
    int64_t limit = negative ? -(int64_t)INT32_MIN : INT32_MAX;
    int64_t value = 0;
    bool too_large = false;
    for (; *s >= '0' && *s <= '9'; s++) {
        value = value * 10 + (*s - '0');
        if (value > limit) {
            value = limit;
            too_large = true;
        }
    }
    if (too_large) problem(line, "number too large for 32 bits: read as %lld", (long long)(negative ? -value : value));
    return (int32_t)(negative ? -value : value);
}

char *song_piece(char **cursor, char separator) {
    char *s = *cursor;
    while (*s == separator) s++;
    if (!*s) {
        *cursor = s;
        return nullptr;
    }
    char *start = s;
    while (*s && *s != separator) s++;
    if (*s) *s++ = '\0';
    *cursor = s;
    return start;
}

static int32_t cell_code(const char *field) {
    int32_t code = CELL_EMPTY;
    for (int i = 0; strcmp(note_names[i], "0") != 0; i++)
        if (strcmp(note_names[i], field) == 0) code = note_values[i];
    return code;
}

// A buffer of zeros that is really there: written now, at start-up, rather
// than left as untouched pages that the audio thread would fault in on its
// first pass through them.
static float *zeroed_floats(int64_t count) {
    float *buffer = (float *)malloc((size_t)count * sizeof(float));
    if (buffer) memset(buffer, 0, (size_t)count * sizeof(float));
    return buffer;
}

static void free_instrument(int32_t n) {
    free(song->instrument_samples[n]);
    free(song->echo_lines[n]);
    song->instrument_samples[n] = nullptr;
    song->echo_lines[n] = nullptr;
    song->instrument_length[n] = 0;
    echo_capacity[n] = 0;
}

// Everything a parse fills, back to what synth_init leaves in a fresh process.
static void clear_song() {
    for (int32_t n = 0; n < SYNTH_CHANNELS; n++) {
        free_instrument(n);
        song->pan[n] = 0.5f;
        song->filter_coeff[n] = 0.0f;
        memset(song->tracks[n], 0, sizeof song->tracks[n]);
        song->tracks[n][0] = CELL_END;
        track_line[n] = 0;
    }
    memset(song->patterns, 0, sizeof song->patterns);
    memset(pattern_line, 0, sizeof pattern_line);
    song->row_length = 0;
    song->echo_length = 0;
    *problem_count = 0;
}

// Everything one parse carries from line to line.
struct Reader {
    int32_t wave;                    // carries over from one instrument line to the next
    int32_t first_early_instrument;  // first instrument line read before any tempo; 0 = none
    bool instruments_seen;
};

static void read_tempo(Reader *r, char **cursor, int32_t line) {
    const char *value = song_piece(cursor, ':');
    if (!value) {
        problem(line, "tempo line without a value: skipped");
        return;
    }
    int64_t bpm = read_number(value, line);
    // A row is sample_rate * 6 / q frames with q = bpm * 10 / 25: the tempo
    // must give a q of at least 1 and a row of at least one frame.
    int64_t q = bpm * 10 / 25;
    int64_t row = q >= 1 ? (int64_t)song->sample_rate * 6 / q : 0;
    if (row < 1 || row > INT32_MAX / 3) {
        problem(line, "tempo %lld is out of range (a row would be %s): line skipped", (long long)bpm,
                row < 1 ? "empty" : "too long");
        return;
    }
    int32_t echo = (int32_t)(3 * row);
    if (r->instruments_seen && song->echo_length >= 1 && echo != song->echo_length)
        problem(line, "tempo changes after an instrument line: every echo follows the last tempo");
    song->row_length = (int32_t)row;
    song->echo_length = echo;
}

static void read_instrument(Reader *r, int32_t n, char **cursor, int32_t line) {
    const char *fields[INSTRUMENT_FIELDS] = {};
    int count = 0;
    while (count < INSTRUMENT_FIELDS && (fields[count] = song_piece(cursor, ',')) != nullptr) count++;
    if (count < INSTRUMENT_REQUIRED_FIELDS) {
        problem(line, "instrument line needs six fields (wave, attack, decay, sustain, release, am): skipped");
        return;
    }
    r->instruments_seen = true;
    if (song->echo_length < 1 && !r->first_early_instrument) r->first_early_instrument = line;

    for (int w = 0; w < WAVE_COUNT; w++)
        if (strcmp(fields[FIELD_WAVE], wave_names[w]) == 0) r->wave = w;

    static const char *const STAGE_NAMES[4] = {"attack", "decay", "sustain", "release"};
    int32_t stage[4];
    int64_t total = 1;  // the sample after the release, which stays 0
    for (int i = 0; i < 4; i++) {
        stage[i] = read_number(fields[FIELD_ATTACK + i], line);
        if (stage[i] < 0) {
            problem(line, "%s %d is negative: read as 0", STAGE_NAMES[i], stage[i]);
            stage[i] = 0;
        }
        total += stage[i];
    }
    if (stage[0] == 0 && stage[3] == 0)
        problem(line, "attack and release are both 0: the last sample does not fit and is dropped");
    int32_t limit = max_samples < 1 ? 1 : max_samples;
    if (total > limit) {
        problem(line, "instrument is %lld samples long: cut off after %d", (long long)total, limit);
        total = limit;
    }
    int32_t am = read_number(fields[FIELD_AM], line);
    int32_t sweep = count > FIELD_SWEEP ? read_number(fields[FIELD_SWEEP], line) : 0;
    if (count > FIELD_PAN) song->pan[n] = (float)(read_number(fields[FIELD_PAN], line) * 0.01);
    if (count > FIELD_FILTER) song->filter_coeff[n] = (float)(read_number(fields[FIELD_FILTER], line) * 0.01);

    // A redefinition replaces the earlier buffers; nothing plays yet, so they can go.
    free_instrument(n);
    if (!rendering) {
        song->instrument_length[n] = (int32_t)total;
        return;
    }
    float *samples = zeroed_floats(total);
    float *echo = song->echo_length >= 1 ? zeroed_floats(song->echo_length) : nullptr;
    if (!samples || (song->echo_length >= 1 && !echo)) {
        free(samples);
        free(echo);
        problem(line, "not enough memory for this instrument: the channel stays silent");
        return;
    }
    song->instrument_samples[n] = samples;
    song->instrument_length[n] = (int32_t)total;
    song->echo_lines[n] = echo;
    echo_capacity[n] = echo ? song->echo_length : 0;
    instrument_render(stage[0], stage[1], stage[2], stage[3], am, sweep, n, r->wave);
}

static void read_pattern(int32_t p, char **cursor, int32_t line) {
    int32_t *cells = song->patterns[p];
    int32_t c = 0;
    pattern_line[p] = line;
    for (char *field; (field = song_piece(cursor, ',')) != nullptr;) {
        int32_t code = cell_code(field);
        bool takes_argument = code == CELL_VOL || code == CELL_SLD;
        if (c + (takes_argument ? 2 : 1) > CELL_CONTENT) {
            problem(line, "pattern %d holds more than %d cells: the rest of the line is dropped", p, CELL_CONTENT);
            break;
        }
        if (!takes_argument) {
            cells[c++] = code;
            continue;
        }
        const char *argument = song_piece(cursor, ',');
        if (!argument) {
            problem(line, "'%s' at the end of the line has no number after it: the row stays empty", field);
            cells[c++] = CELL_EMPTY;
            break;
        }
        cells[c++] = code;
        cells[c++] = read_number(argument, line);
    }
    cells[c] = CELL_END;
}

static void read_track(int32_t t, char **cursor, int32_t line) {
    char *field = song_piece(cursor, ',');
    if (t > SYNTH_LAST_TRACK && field) {
        problem(line, "track %d is never played (tracks 1 to %d play): line skipped", t, SYNTH_LAST_TRACK);
        return;
    }
    int32_t *cells = song->tracks[t];
    int32_t c = 0;
    track_line[t] = line;
    for (; field; field = song_piece(cursor, ',')) {
        if (c >= CELL_CONTENT) {
            problem(line, "track %d holds more than %d entries: the rest of the line is dropped", t, CELL_CONTENT);
            break;
        }
        if (strcmp(field, "loop") == 0) {
            if (c == 0)
                problem(line, "track %d begins with 'loop', which has nothing to repeat: dropped", t);
            else
                cells[c++] = CELL_LOOP;
            continue;
        }
        // The first character only says "pattern"; the number follows it.
        int32_t p = read_number(field + 1, line);
        if (p < 0 || p >= SYNTH_PATTERNS) {
            problem(line, "track %d names pattern %d, outside 0 to %d: dropped", t, p, SYNTH_PATTERNS - 1);
            continue;
        }
        cells[c++] = p;
    }
    cells[c] = CELL_END;
}

// The number after a key's first character, when it lies inside the table.
static bool key_number(const char *key, int32_t table_size, const char *what, int32_t line, int32_t *number) {
    *number = read_number(key + 1, line);
    if (*number >= 0 && *number < table_size) return true;
    problem(line, "%s number %d is outside 0 to %d: line skipped", what, *number, table_size - 1);
    return false;
}

static void read_line(Reader *r, char *text, int32_t line) {
    if (text[0] == '#') return;
    char *cursor = text;
    char *key = song_piece(&cursor, ':');
    if (!key) return;
    int32_t number;
    if (strcmp(key, "bpm") == 0) {
        read_tempo(r, &cursor, line);
    } else if (key[0] == 'i') {
        if (key_number(key, SYNTH_CHANNELS, "instrument", line, &number)) read_instrument(r, number, &cursor, line);
    } else if (key[0] == 'p') {
        if (key_number(key, SYNTH_PATTERNS, "pattern", line, &number)) read_pattern(number, &cursor, line);
    } else if (key[0] == 't') {
        if (key_number(key, SYNTH_CHANNELS, "track", line, &number)) read_track(number, &cursor, line);
    }
}

// A pattern with no cells would send the sequencer past its end: it becomes
// one empty row.
static void mend_pattern(int32_t p) {
    song->patterns[p][0] = CELL_EMPTY;
    song->patterns[p][1] = CELL_END;
}

// The checks that need the whole song: what the played channels rely on.
static void check_song(const Reader *r) {
    bool plays_something = song->tracks[1][0] != CELL_END;
    if (song->row_length < 1) {
        if (plays_something || r->instruments_seen)
            problem(r->first_early_instrument ? r->first_early_instrument
                    : track_line[1]           ? track_line[1]
                                              : 1,
                    "the song has no tempo line (bpm:...): nothing plays");
    } else if (r->first_early_instrument) {
        problem(r->first_early_instrument, "instrument line comes before the tempo line");
    }
    // Echo lines made before the tempo was known, or under another tempo.
    for (int32_t n = 0; n < SYNTH_CHANNELS && song->echo_length >= 1 && rendering; n++) {
        if (!song->instrument_length[n] || echo_capacity[n] == song->echo_length) continue;
        free(song->echo_lines[n]);
        song->echo_lines[n] = zeroed_floats(song->echo_length);
        echo_capacity[n] = song->echo_lines[n] ? song->echo_length : 0;
        if (!song->echo_lines[n])
            problem(track_line[n] ? track_line[n] : 1, "not enough memory for the echo of channel %d: it stays silent",
                    n);
    }

    int32_t channels = song_channels(song);
    for (int32_t t = channels + 2; t <= SYNTH_LAST_TRACK; t++)
        if (song->tracks[t][0] != CELL_END)
            problem(track_line[t], "track %d is never played: channels stop at track %d, which has %s", t, channels + 1,
                    track_line[channels + 1] ? "no entries" : "no line");

    for (int32_t j = 1; j <= channels; j++) {
        if (!song->instrument_length[j])
            problem(track_line[j], "track %d has no instrument line i%d: the channel stays silent", j, j);
        for (int32_t c = 0; c < SYNTH_CELLS && song->tracks[j][c] >= 0; c++) {
            int32_t p = song->tracks[j][c];
            if (!pattern_line[p]) {
                problem(track_line[j], "track %d plays pattern %d, which has no line: it plays as one empty row", j, p);
                pattern_line[p] = track_line[j];
                mend_pattern(p);
            } else if (song->patterns[p][0] == CELL_END) {
                problem(pattern_line[p], "pattern %d has no cells but track %d plays it: it plays as one empty row", p,
                        j);
                mend_pattern(p);
            }
        }
    }
}

int32_t song_lines(char *text, char *lines[SONG_MAX_LINES], int32_t numbers[SONG_MAX_LINES], int32_t *first_ignored) {
    int32_t count = 0;
    int32_t line = 1;
    *first_ignored = 0;
    for (char *s = text; *s;) {
        if (*s == '\n') {
            line++;
            s++;
            continue;
        }
        if (count == SONG_MAX_LINES) {
            *first_ignored = line;
            break;
        }
        lines[count] = s;
        numbers[count] = line;
        count++;
        while (*s && *s != '\n') s++;
        if (*s) {
            *s++ = '\0';
            line++;
        }
    }
    return count;
}

// One parse of `text` into `into`, its problems into `list`.
static int32_t read_song(SynthState *into, char *text, bool render, int32_t longest, SongProblem *list,
                         int32_t *count) {
    song = into;
    rendering = render;
    max_samples = longest;
    problems = list;
    problem_count = count;
    clear_song();
    strip_blanks(text);

    // Cut the text into lines first, numbering them by the line feeds before them.
    static char *lines[SONG_MAX_LINES];
    static int32_t numbers[SONG_MAX_LINES];
    int32_t first_ignored;
    int32_t line_count = song_lines(text, lines, numbers, &first_ignored);
    if (first_ignored)
        problem(first_ignored, "more than %d lines: this line and all after it are ignored", SONG_MAX_LINES);

    Reader reader = {};
    for (int32_t i = 0; i < line_count; i++) read_line(&reader, lines[i], numbers[i]);
    check_song(&reader);
    // Found line by line and then by the checks after the last line: the late
    // ones go back among the lines they name.
    song_problems_sort(problems, *problem_count);
    return *count;
}

int song_parse(char *text, int32_t longest) {
    return read_song(&synth, text, true, longest, song_problems, &song_problem_count);
}

int32_t song_check(char *text, SynthState *record, SongProblem list[SONG_MAX_PROBLEMS], int32_t longest) {
    // All a parse reads that synth_init would have set; nothing else of the
    // record is looked at.
    complete_note_values();
    record->sample_rate = AUDIO_SAMPLE_RATE;
    int32_t count;
    return read_song(record, text, false, longest, list, &count);
}

int64_t song_render_bytes(const SynthState *record) {
    int64_t floats = 0;
    for (int32_t n = 0; n < SYNTH_CHANNELS; n++)
        if (record->instrument_length[n] > 0)
            floats += record->instrument_length[n] + (record->echo_length > 0 ? record->echo_length : 0);
    return floats * (int64_t)sizeof(float);
}
