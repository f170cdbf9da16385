// shown.h - names and values as a tool prints them. A file name or an option
// value may hold control bytes (an escape sequence a terminal would carry
// out) or bytes that are no UTF-8; every message shows them escaped, each
// such byte as \xHH and a backslash as \\, so that what is printed is one
// line of text that names the thing unambiguously.
//
//     fprintf(stderr, "orvanta-song: %s: %s\n", shown(path), strerror(errno));
#pragma once

#include <stdio.h>

enum {
    SHOWN_SLOTS = 8,        // shown() results that stay valid at once
    SHOWN_ROOM = 4 * 4096,  // bytes of one escaped text; a longer one ends in "..."
};

// The text escaped, in one of SHOWN_SLOTS buffers used in turn: enough for
// every name of one message.
const char *shown(const char *text);

// The text escaped, written to `out`, however long.
void put_shown(FILE *out, const char *text);

// The text as a JSON string with its quotes: what shown() makes of it, so
// that the file holds valid UTF-8 and names the thing as the messages do.
void put_json_string(FILE *out, const char *text);
