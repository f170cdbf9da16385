// The bounds table: one "NAME VALUE" a line, '#' to the line's end a comment.
#include "bounds.h"

#include "shown.h"

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct BoundName {
    const char *name;
    size_t offset;
};

#define BOUND(field) \
    { #field, offsetof(SoundtrackBounds, field) }
static const BoundName BOUND_NAMES[] = {
    BOUND(clamped_share_max), BOUND(integrated_lufs_min),   BOUND(integrated_lufs_max),
    BOUND(settle_seconds),    BOUND(bar_loudness_lufs_min), BOUND(bar_loudness_lufs_max),
    BOUND(silent_bars_max),   BOUND(ending_drop_lu_min),    BOUND(ending_last_half_second_dbfs_max),
};
#undef BOUND
enum { BOUND_COUNT = sizeof BOUND_NAMES / sizeof BOUND_NAMES[0] };
static_assert(BOUND_COUNT * sizeof(double) == sizeof(SoundtrackBounds), "every field of the record has its name");

enum { LONGEST_LINE = 200 };

static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The next blank-separated word of *cursor (up to `end`), or false.
static bool next_word(const char **cursor, const char *end, const char **word, size_t *length) {
    const char *p = *cursor;
    while (p < end && is_blank(*p)) p++;
    *word = p;
    while (p < end && !is_blank(*p)) p++;
    *length = (size_t)(p - *word);
    *cursor = p;
    return *length > 0;
}

bool bounds_read(const char *text, const char *name, const char *tool, SoundtrackBounds *bounds) {
    int32_t line_of[BOUND_COUNT] = {};
    bool ok = true;
    int32_t line = 0;
    for (const char *at = text; *at;) {
        line++;
        const char *end = strchr(at, '\n');
        if (!end) end = at + strlen(at);
        const char *comment = (const char *)memchr(at, '#', (size_t)(end - at));
        const char *cursor = at, *word, *value;
        size_t length, value_length;
        const char *content_end = comment ? comment : end;
        at = *end ? end + 1 : end;
        if (!next_word(&cursor, content_end, &word, &length)) continue;  // blank or a comment
        int32_t k = 0;
        while (k < BOUND_COUNT &&
               !(strlen(BOUND_NAMES[k].name) == length && !memcmp(BOUND_NAMES[k].name, word, length)))
            k++;
        char number[LONGEST_LINE] = "";
        bool has_value = next_word(&cursor, content_end, &value, &value_length);
        if (has_value && value_length < sizeof number) memcpy(number, value, value_length);
        const char *tail;
        size_t tail_length;
        char typed[LONGEST_LINE];  // the word the message quotes
        snprintf(typed, sizeof typed, "%.*s", (int)length, word);
        char *number_end = nullptr;
        double v = has_value ? strtod(number, &number_end) : 0.0;
        bool good = false;
        if (k == BOUND_COUNT) {
            fprintf(stderr, "%s: %s:%d: no bound is named '%s'\n", tool, shown(name), line, shown(typed));
        } else if (line_of[k]) {
            fprintf(stderr, "%s: %s:%d: %s again (first on line %d)\n", tool, shown(name), line, BOUND_NAMES[k].name,
                    line_of[k]);
        } else if (!has_value || !number_end || *number_end || number_end == number || !isfinite(v)) {
            snprintf(typed, sizeof typed, "%.*s", (int)value_length, has_value ? value : "");
            fprintf(stderr, "%s: %s:%d: %s needs a number, not '%s'\n", tool, shown(name), line, BOUND_NAMES[k].name,
                    shown(typed));
        } else if (next_word(&cursor, content_end, &tail, &tail_length)) {
            snprintf(typed, sizeof typed, "%.*s", (int)tail_length, tail);
            fprintf(stderr, "%s: %s:%d: one number after %s; then '%s'\n", tool, shown(name), line, BOUND_NAMES[k].name,
                    shown(typed));
        } else {
            *(double *)((char *)bounds + BOUND_NAMES[k].offset) = v;
            good = true;
        }
        // A bound named on a wrong line is told once, not missed as well.
        if (k < BOUND_COUNT && !line_of[k]) line_of[k] = line;
        ok = ok && good;
    }
    // Where the missing line would go: after the last.
    for (int32_t k = 0; k < BOUND_COUNT; k++)
        if (!line_of[k]) {
            fprintf(stderr, "%s: %s:%d: no line for %s\n", tool, shown(name), line > 0 ? line : 1, BOUND_NAMES[k].name);
            ok = false;
        }
    // A range no figure can keep, told at its maximum's line.
    for (int32_t k = 0; ok && k + 1 < BOUND_COUNT; k++) {
        const char *low = BOUND_NAMES[k].name, *high = BOUND_NAMES[k + 1].name;
        size_t stem = strlen(low) - 3;
        if (strcmp(low + stem, "min") != 0 || strncmp(low, high, stem) != 0 || strcmp(high + stem, "max") != 0)
            continue;
        double a = *(double *)((char *)bounds + BOUND_NAMES[k].offset);
        double b = *(double *)((char *)bounds + BOUND_NAMES[k + 1].offset);
        if (a > b) {
            fprintf(stderr, "%s: %s:%d: %s %g is below %s %g (line %d): no figure is within\n", tool, shown(name),
                    line_of[k + 1], high, b, low, a, line_of[k]);
            ok = false;
        }
    }
    return ok;
}
