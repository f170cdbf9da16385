// Escaping names and values for messages and JSON.
#include "shown.h"

#include <string.h>

// The length of the UTF-8 character at `s` that a terminal shows as text, or
// 0: a control character (C0, DEL or C1) or a byte that begins no well-formed
// character.
static int shown_character(const unsigned char *s) {
    if (s[0] < 0x20 || s[0] == 0x7F) return 0;
    if (s[0] < 0x80) return 1;
    int length = s[0] >= 0xC2 && s[0] <= 0xDF   ? 2
                 : s[0] >= 0xE0 && s[0] <= 0xEF ? 3
                 : s[0] >= 0xF0 && s[0] <= 0xF4 ? 4
                                                : 0;
    // The second byte's range: C2 80 to C2 9F are the C1 controls; the others
    // rule out overlong forms, surrogates and code points past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (s[0] == 0xC2 || s[0] == 0xE0) low = 0xA0;
    if (s[0] == 0xF0) low = 0x90;
    if (s[0] == 0xED) high = 0x9F;
    if (s[0] == 0xF4) high = 0x8F;
    if (!length || s[1] < low || s[1] > high) return 0;
    for (int i = 2; i < length; i++)
        if (s[i] < 0x80 || s[i] > 0xBF) return 0;
    return length;
}

// The escaped form of the character at *s, into `piece` (at most 5 bytes and
// a NUL); advances *s.
static void next_piece(const unsigned char **s, char piece[8]) {
    int length = **s == '\\' ? 0 : shown_character(*s);
    if (length) {
        memcpy(piece, *s, (size_t)length);
        piece[length] = '\0';
        *s += length;
    } else if (**s == '\\') {
        memcpy(piece, "\\\\", 3);
        *s += 1;
    } else {
        static const char HEX[] = "0123456789ABCDEF";
        piece[0] = '\\';
        piece[1] = 'x';
        piece[2] = HEX[**s >> 4];
        piece[3] = HEX[**s & 15];
        piece[4] = '\0';
        *s += 1;
    }
}

const char *shown(const char *text) {
    static char slots[SHOWN_SLOTS][SHOWN_ROOM];
    static int next;
    char *to = slots[next];
    next = (next + 1) % SHOWN_SLOTS;
    // Room is kept for "..." and the NUL after the last whole piece.
    const size_t last = SHOWN_ROOM - sizeof "...";
    size_t n = 0;
    for (const unsigned char *s = (const unsigned char *)text; *s;) {
        char piece[8];
        next_piece(&s, piece);
        size_t length = strlen(piece);
        if (n + length > last) {
            for (const char *dots = "..."; *dots;) to[n++] = *dots++;
            break;
        }
        for (size_t i = 0; i < length; i++) to[n++] = piece[i];
    }
    to[n] = '\0';
    return to;
}

void put_shown(FILE *out, const char *text) {
    for (const unsigned char *s = (const unsigned char *)text; *s;) {
        char piece[8];
        next_piece(&s, piece);
        fputs(piece, out);
    }
}

void put_json_string(FILE *out, const char *text) {
    fputc('"', out);
    for (const unsigned char *s = (const unsigned char *)text; *s;) {
        char piece[8];
        next_piece(&s, piece);
        // Only a quote and the backslashes of the escapes need JSON's own.
        for (const char *c = piece; *c; c++) {
            if (*c == '"' || *c == '\\') fputc('\\', out);
            fputc(*c, out);
        }
    }
    fputc('"', out);
}
