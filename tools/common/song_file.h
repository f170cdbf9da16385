// song_file.h - a song text read whole, the same way by every tool.
//
//     SongFile song;
//     if (!song_file_read(&song, path, "orvanta-song")) return 2;  // the reason is printed
//     song_parse(song.text);
//     int32_t problems = song_report(&song, nullptr, 0);
//     song_file_free(&song);
#pragma once

#include "synth.h"

#include <stddef.h>
#include <stdint.h>

enum { SONG_FILE_MAX_BYTES = 16 << 20 };  // the largest song text a tool reads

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
