// Moments in the song, read one way by every tool and the web page.
#include "position.h"

#include <string.h>

// Digits only, at least one, at most POSITION_MAX_COUNT.
static bool parse_count(const char *s, int64_t *count) {
    if (!*s) return false;
    int64_t value = 0;
    for (; *s; s++) {
        if (*s < '0' || *s > '9') return false;
        value = value * 10 + (*s - '0');
        if (value > POSITION_MAX_COUNT) return false;
    }
    *count = value;
    return true;
}

bool parse_seconds(const char *s, Position *position) {
    int64_t whole = 0;
    int32_t digits = 0;
    for (; *s >= '0' && *s <= '9'; s++, digits++) {
        whole = whole * 10 + (*s - '0');
        if (whole > POSITION_MAX_COUNT) return false;
    }
    int32_t nanoseconds = 0, places = 0;
    if (*s == '.')
        for (s++; *s >= '0' && *s <= '9'; s++, places++)
            if (places < 9) nanoseconds = nanoseconds * 10 + (*s - '0');
    // "1." as the web page's ?start=1. has always been read; "." alone is nothing.
    if (*s || digits + places == 0) return false;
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
