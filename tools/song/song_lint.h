// song_lint.h - the warnings of 'orvanta-song check': places where a song
// that the parser accepts plays otherwise than its author plainly meant (a
// misspelt waveform, a key the parser ignores, a word read as 0, a note that
// is no note, a pan or filter beyond its useful range, a track naming a
// pattern no line defines, a song that plays nothing, ...). Finding them
// changes nothing in how the song is read or played.
//
//     song_check(text, &record, problems);         // or song_parse(text) into synth
//     int32_t count = song_lint(copy, bom, &record); // a copy of the text from before the parse
//     song_report(&song, song_warnings, count, problems, problem_count);
#pragma once

#include "synth.h"

// The first SONG_MAX_PROBLEMS warnings, in line order.
extern SongProblem song_warnings[SONG_MAX_PROBLEMS];

// Finds the warnings of `text`, the text just read into `song` (taken before
// the parse, which changes it; this changes the copy too). `bom`: the file
// began with a UTF-8 byte-order mark, which the tool took away. Reads the
// tables the parse filled. Returns the number of warnings found.
int32_t song_lint(char *text, bool bom, const SynthState *song);
