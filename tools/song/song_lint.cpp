// The check's warnings: a second reading of the song text, with the parser's
// own cutting, next to the tables the parse filled. A first pass reads the
// keys (which line defines what, and which comes last); the second goes
// through the lines in order.
#include "song_lint.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

SongProblem song_warnings[SONG_MAX_PROBLEMS];
static int32_t warning_count;
// Set while the fields of a line whose key is misread are gone through: the
// key's warning says it all, but the line still counts (a waveform it names
// carries over).
static bool muted;
// The record the song was read into.
static const SynthState *song;

enum {
    // pan is the left share in hundredths: beyond 0..100 one side turns
    // negative and louder than the channel itself.
    PAN_LOWEST = 0,
    PAN_HIGHEST = 100,
    // The low-pass keeps `filter` hundredths of its last value: from 100 on it
    // holds still or runs away (300 turns the whole mix into a constant at
    // the clamp); from -100 down it rings forever.
    FILTER_LOWEST = -99,
    FILTER_HIGHEST = 99,
    WORD_SHOWN = 24,  // longest word quoted in a message
};

static const char *const INSTRUMENT_FIELD_NAMES[INSTRUMENT_FIELDS] = {
    "waveform", "attack", "decay", "sustain", "release", "am", "sweep", "pan", "filter"};

static void warn(int32_t line, const char *format, ...) __attribute__((format(printf, 2, 3)));
static void warn(int32_t line, const char *format, ...) {
    if (muted) return;
    va_list args;
    va_start(args, format);
    song_problem_add(song_warnings, &warning_count, line, format, args);
    va_end(args);
}

static bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
static bool is_digit(char c) { return c >= '0' && c <= '9'; }
static bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// What the parser reads from a number field: its leading integer, or 0.
static int32_t read_as(const char *s) {
    long long value = strtoll(s, nullptr, 10);
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : (int32_t)value;
}

// A whole decimal number and nothing else, as the parser means numbers; it
// would read anything else as its leading digits or as 0.
static bool whole_number(const char *s) {
    while (is_blank(*s)) s++;
    if (*s == '-' || *s == '+') s++;
    if (!is_digit(*s)) return false;
    while (is_digit(*s)) s++;
    while (is_blank(*s)) s++;
    return *s == '\0';
}

static void check_number(int32_t line, const char *what, const char *field) {
    if (!whole_number(field))
        warn(line, "%s '%.*s' is not a whole number: read as %d", what, WORD_SHOWN, field, read_as(field));
}

static bool is_note_word(const char *field) {
    for (int i = 0; i < NOTE_WORDS; i++)
        if (strcmp(note_names[i], field) == 0) return true;
    return false;
}

// Everything about one line, from the first pass over the keys.
enum KeyReading { KEY_NONE, KEY_UNKNOWN, KEY_ODD_NUMBER, KEY_PLAIN };
struct LintLine {
    int32_t number;  // the line's number in the text
    char *key;
    char *rest;  // what follows the key's colon
    KeyReading reading;
    char kind;         // 'b' tempo, 'i', 'p', 't', or 0 when the parser skips or ignores the line
    int32_t index;     // the instrument, pattern or track number
    int32_t replaces;  // the line with the same key before this one, 0 when none
};

static LintLine lines[SONG_MAX_LINES];
static int32_t line_count;

// The line of each key that came last: the one the song keeps.
static int32_t last_tempo, last_instrument[SYNTH_CHANNELS], last_pattern[SYNTH_PATTERNS], last_track[SYNTH_CHANNELS];

static const char *kind_name(char kind) {
    return kind == 'b' ? "the tempo" : kind == 'i' ? "instrument" : kind == 'p' ? "pattern" : "track";
}

// Reads each line's key as the parser does.
static void read_keys() {
    memset(last_instrument, 0, sizeof last_instrument);
    memset(last_pattern, 0, sizeof last_pattern);
    memset(last_track, 0, sizeof last_track);
    last_tempo = 0;
    for (int32_t i = 0; i < line_count; i++) {
        LintLine *l = &lines[i];
        if (l->rest[0] == '#' || !(l->key = song_piece(&l->rest, ':'))) continue;
        int32_t *last = &last_tempo;
        if (strcmp(l->key, "bpm") == 0) {
            l->kind = 'b';
            l->reading = KEY_PLAIN;
        } else if (l->key[0] == 'i' || l->key[0] == 'p' || l->key[0] == 't') {
            int32_t n = read_as(l->key + 1);
            if (n < 0 || n >= (l->key[0] == 'p' ? SYNTH_PATTERNS : SYNTH_CHANNELS)) continue;  // the parser says so
            l->kind = l->key[0];
            l->index = n;
            l->reading = whole_number(l->key + 1) ? KEY_PLAIN : KEY_ODD_NUMBER;
            last = l->kind == 'i' ? &last_instrument[n] : l->kind == 'p' ? &last_pattern[n] : &last_track[n];
        } else {
            l->reading = KEY_UNKNOWN;
            continue;
        }
        l->replaces = *last;
        *last = l->number;
    }
}

// Entry 0 of the instruments and tracks, and those past the last track that
// can play, are never played.
static bool never_played(const LintLine *l) {
    return (l->kind == 'i' || l->kind == 't') && (l->index == 0 || l->index > SYNTH_LAST_TRACK);
}

static void lint_key(const LintLine *l) {
    if (l->reading == KEY_UNKNOWN)
        warn(l->number, "key '%.*s' is not known: line ignored (keys are bpm, iN, pN and tN, in lower case)",
             WORD_SHOWN, l->key);
    if (l->reading == KEY_ODD_NUMBER)
        warn(l->number, "key '%.*s' is read as %s %d", WORD_SHOWN, l->key, kind_name(l->kind), l->index);
    // The parser skips track 29's line and says so; instrument 29's it keeps.
    if (l->reading == KEY_PLAIN && never_played(l) && !(l->kind == 't' && l->index > SYNTH_LAST_TRACK))
        warn(l->number, "%s %d is never played (%ss 1 to %d play)", kind_name(l->kind), l->index, kind_name(l->kind),
             SYNTH_LAST_TRACK);
    if (l->replaces && l->kind == 'b')
        warn(l->number, "the tempo is set again: this line replaces line %d", l->replaces);
    else if (l->replaces)
        warn(l->number, "%s %d is defined again: this line replaces line %d", kind_name(l->kind), l->index,
             l->replaces);
}

static void lint_tempo(const LintLine *l) {
    char *rest = l->rest;
    const char *value = song_piece(&rest, ':');
    if (value) check_number(l->number, "tempo", value);
}

static void lint_instrument(const LintLine *l, int32_t *wave, bool *wave_named) {
    char *rest = l->rest;
    const char *fields[INSTRUMENT_FIELDS];
    int32_t count = 0;
    for (const char *field; (field = song_piece(&rest, ',')) != nullptr; count++)
        if (count < INSTRUMENT_FIELDS) fields[count] = field;
    if (count < INSTRUMENT_REQUIRED_FIELDS) return;  // skipped by the parser, which says so
    int32_t named = -1;
    for (int32_t w = 0; w < WAVE_COUNT; w++)
        if (strcmp(fields[FIELD_WAVE], wave_names[w]) == 0) named = w;
    if (named < 0) {
        char known[64] = "";
        for (int32_t w = 0; w < WAVE_COUNT; w++)
            snprintf(known + strlen(known), sizeof known - strlen(known), "%s%s", w ? ", " : "", wave_names[w]);
        warn(l->number, "'%.*s' is no waveform (%s): it plays '%s', %s", WORD_SHOWN, fields[FIELD_WAVE], known,
             wave_names[*wave], *wave_named ? "as the instrument before it" : "the first one");
    } else {
        *wave = named;
    }
    *wave_named |= named >= 0;
    int32_t kept = count < INSTRUMENT_FIELDS ? count : INSTRUMENT_FIELDS;
    for (int32_t f = 1; f < kept; f++) check_number(l->number, INSTRUMENT_FIELD_NAMES[f], fields[f]);
    if (count > FIELD_PAN) {
        int32_t pan = read_as(fields[FIELD_PAN]);
        if (pan < PAN_LOWEST || pan > PAN_HIGHEST)
            warn(l->number, "pan %d is outside %d to %d: one side plays inverted and louder", pan, PAN_LOWEST,
                 PAN_HIGHEST);
    }
    if (count > FIELD_FILTER) {
        int32_t filter = read_as(fields[FIELD_FILTER]);
        if (filter < FILTER_LOWEST || filter > FILTER_HIGHEST)
            warn(l->number, "filter %d is outside %d to %d: the filter %s", filter, FILTER_LOWEST, FILTER_HIGHEST,
                 filter > FILTER_HIGHEST ? "holds still or runs away to the clamp" : "rings on forever");
    }
    if (count == INSTRUMENT_FIELDS + 1) warn(l->number, "the field after the ninth (filter) is ignored");
    if (count > INSTRUMENT_FIELDS + 1)
        warn(l->number, "the %d fields after the ninth (filter) are ignored", count - INSTRUMENT_FIELDS);
}

static void lint_pattern(const LintLine *l) {
    char *rest = l->rest;
    for (const char *field; (field = song_piece(&rest, ',')) != nullptr;) {
        if (strcmp(field, "vol") == 0 || strcmp(field, "sld") == 0) {
            const char *argument = song_piece(&rest, ',');
            if (argument) check_number(l->number, field, argument);
        } else if (strcmp(field, "0") != 0 && !is_note_word(field)) {
            warn(l->number, "'%.*s' is not a note: the row stays empty (notes are c1 to b6, a sharp upper case: C4)",
                 WORD_SHOWN, field);
        }
    }
}

static void lint_track(const LintLine *l) {
    char *rest = l->rest;
    for (const char *field; (field = song_piece(&rest, ',')) != nullptr;)
        if (strcmp(field, "loop") != 0 && (!whole_number(field + 1) || !is_letter(field[0])))
            warn(l->number, "track entry '%.*s' is read as pattern %d: an entry is a letter, then the number (p3)",
                 WORD_SHOWN, field, read_as(field + 1));
    // What the track holds is the parser's, from the line that came last.
    int32_t t = l->index;
    if (last_track[t] != l->number || t == SYNTH_CHANNELS - 1) return;
    bool played = t >= 1 && t <= song_channels(song);
    bool after_loop = false;
    for (int32_t c = 0; c < SYNTH_CELLS && song->tracks[t][c] != CELL_END; c++) {
        int32_t cell = song->tracks[t][c];
        if (cell == CELL_LOOP) {
            if (!after_loop && song->tracks[t][c + 1] != CELL_END)
                warn(l->number, "the entries after 'loop' are never played");
            after_loop = true;
        } else if (!last_pattern[cell] && !(played && !after_loop)) {  // the parser tells of those played
            warn(l->number, "track %d names pattern %d, which no line defines", t, cell);
        }
    }
}

int32_t song_lint(char *text, bool bom, const SynthState *read_into) {
    song = read_into;
    warning_count = 0;
    if (bom) warn(1, "the text begins with a UTF-8 byte-order mark: skipped");
    strip_blanks(text);
    static char *cut[SONG_MAX_LINES];
    static int32_t numbers[SONG_MAX_LINES];
    int32_t first_ignored;
    line_count = song_lines(text, cut, numbers, &first_ignored);
    bool has_lines = false;
    for (int32_t i = 0; i < line_count; i++) {
        lines[i] = LintLine{numbers[i], nullptr, cut[i], KEY_NONE, 0, 0, 0};
        has_lines |= cut[i][0] != '#';
    }
    read_keys();
    if (!has_lines)
        warn(1, "the song is empty: nothing plays");
    else if (!last_track[1])
        warn(1, "nothing plays: the song has no track 1 (t1:...), where playing starts");
    else if (song->tracks[1][0] == CELL_END)
        warn(last_track[1], "nothing plays: track 1, where playing starts, has no entries");

    int32_t wave = WAVE_SQUARE;  // carried from one instrument line to the next, as the parser does
    bool wave_named = false;
    for (int32_t i = 0; i < line_count; i++) {
        const LintLine *l = &lines[i];
        lint_key(l);
        muted = l->reading == KEY_ODD_NUMBER;
        if (l->kind == 'b') lint_tempo(l);
        if (l->kind == 'i') lint_instrument(l, &wave, &wave_named);
        if (l->kind == 'p') lint_pattern(l);
        if (l->kind == 't') lint_track(l);
        muted = false;
    }
    // In line order, as the parser's problems are: the song's own warnings
    // above name lines anywhere in it.
    song_problems_sort(song_warnings, warning_count);
    return warning_count;
}
