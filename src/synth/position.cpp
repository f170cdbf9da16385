// Moments in the song, and whole numbers, read one way by every tool and the
// web page.
#include "position.h"

#include <string.h>

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool read_digits(const char **cursor, int64_t most, int64_t *value) {
    const char *s = *cursor;
    if (!is_digit(*s)) return false;
    int64_t n = 0;
    // Checked digit by digit, so that no run of digits, however long, overflows.
    for (; is_digit(*s); s++)
        if ((n = n * 10 + (*s - '0')) > most) return false;
    *cursor = s;
    *value = n;
    return true;
}

// Digits only, at least one, at most POSITION_MAX_COUNT.
static bool parse_count(const char *s, int64_t *count) { return read_digits(&s, POSITION_MAX_COUNT, count) && !*s; }

bool parse_seconds(const char *s, Position *position) {
    int64_t whole = 0;
    bool digits = is_digit(*s);
    if (digits && !read_digits(&s, POSITION_MAX_COUNT, &whole)) return false;
    int32_t nanoseconds = 0, places = 0;
    if (*s == '.')
        for (s++; is_digit(*s); s++, places++)
            if (places < 9) nanoseconds = nanoseconds * 10 + (*s - '0');
    // "1." as the web page's ?start=1. has always been read; "." alone is nothing.
    if (*s || (!digits && places == 0)) return false;
    for (int32_t p = places; p < 9; p++) nanoseconds *= 10;
    position->unit = Position::SECONDS;
    position->count = whole;
    position->nanoseconds = nanoseconds;
    return true;
}

bool parse_position(const char *s, Position *position) {
    struct Form {
        const char *prefix;
        Position::Unit unit;
    };
    static const Form forms[] = {{"row:", Position::ROW}, {"bar:", Position::BAR}};
    for (const Form &form : forms) {
        size_t n = strlen(form.prefix);
        if (strncmp(s, form.prefix, n) != 0) continue;
        int64_t count;
        if (!parse_count(s + n, &count)) return false;
        position->unit = form.unit;
        position->count = count;
        position->nanoseconds = 0;
        return true;
    }
    return parse_seconds(s, position);
}

int64_t position_frame(const Position &position, int32_t sample_rate, int32_t row_frames) {
    switch (position.unit) {
    case Position::ROW: return position.count * row_frames;
    case Position::BAR: return position.count * POSITION_ROWS_PER_BAR * row_frames;
    default:
        // Whole seconds and the fraction apart, so that nothing overflows;
        // half a frame rounds up.
        return position.count * sample_rate + ((int64_t)position.nanoseconds * sample_rate + 500000000) / 1000000000;
    }
}
