// song_file.h - a song text read whole, checked and started, the same way by
// every tool.
//
//     SongFile song;
//     if (!song_file_read(&song, path, "orvanta-song")) return 2;  // the reason is printed
//     static SynthState checked;
//     static SongProblem found[SONG_MAX_PROBLEMS];
//     int32_t count = song_file_check(song, &checked, found);       // the song playing untouched
//     if (song_report(&song, nullptr, 0, found, count) ||
//         !song_memory_allowed(song, &checked, "orvanta-song")) return 1;
//     song_file_start(song, "orvanta-song");                         // the synthesizer plays it
//     song_file_free(&song);
#pragma once

#include "synth.h"

#include <stddef.h>
#include <stdint.h>

enum {
    SONG_FILE_MAX_BYTES = 16 << 20,  // the largest song text a tool reads
    // What a song's rendered instruments and echo lines may take. The demo's
    // song takes under 1 MiB; the longest instruments the parser builds, on
    // all 28 channels, would take 1.8 GiB.
    RENDER_MEMORY_LIMIT_MIB = 1024,
    RENDER_MEMORY_NOTICE_MIB = 64,  // from here on a tool says what they take
};

struct SongFile {
    const char *name;  // as messages name it: the path, or "<stdin>" for '-'
    char *text;        // what the file holds after a UTF-8 byte-order mark, NUL-terminated, writable
    size_t size;       // bytes in text, NUL bytes included
    int32_t nul_line;  // the line of the first NUL byte, where the parser's text ends; 0 when none
    bool bom;          // the file began with a UTF-8 byte-order mark, left out of text
};

// Reads `path` ('-' for standard input) whole, and notes it as an input that
// no output of the run may replace (out_note_input). On failure prints
// "TOOL: PATH: reason" (no such file, a folder, permission denied, larger
// than SONG_FILE_MAX_BYTES, or what the system reports) and returns false.
bool song_file_read(SongFile *song, const char *path, const char *tool);

void song_file_free(SongFile *song);

// Prints as "NAME:LINE: message" what is wrong with the song after
// song_parse(song->text) (or song_check, whose problems are then given as
// `errors`): the NUL byte and the problems as errors, merged in line order
// with `warnings` (printed as "warning: message"), and how many more there
// were when the parser kept only the first. Returns the number of errors.
int32_t song_report(const SongFile *song, const SongProblem *warnings, int32_t warning_count,
                    const SongProblem *errors = song_problems, int32_t error_count = song_problem_count);

// Reads the song as the demo would (song_check: nothing rendered, and the
// song playing untouched) into `checked`, its problems into `list`; returns
// their number. The song's text is left as read. Out of memory for a copy of
// the text: says so as "TOOL: NAME: reason" and exits with EXIT_TROUBLE.
int32_t song_file_check(const SongFile &song, SynthState *checked, SongProblem list[SONG_MAX_PROBLEMS],
                        const char *tool);

// The MiB the instruments and echoes of a checked song take once rendered.
double song_render_mib(const SynthState *checked);

// False, having said so, when the checked song's instruments and echoes would
// take more than RENDER_MEMORY_LIMIT_MIB once rendered.
bool song_memory_allowed(const SongFile &song, const SynthState *checked, const char *tool);

// Starts the synthesizer afresh on the song, as the demo starts its own
// (synth_start_song on a copy of the text), with every channel heard; every
// start plays exactly as the demo. Returns the parser's problem count (with
// a checked song, only for want of memory). Out of memory for the copy: as
// song_file_check.
int32_t song_file_start(const SongFile &song, const char *tool);
