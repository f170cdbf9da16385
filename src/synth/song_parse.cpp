// Placeholder until the parser lands.
#include "synth.h"
SongProblem song_problems[SONG_MAX_PROBLEMS];
int32_t song_problem_count;
void strip_blanks(char *) {}
int song_parse(char *text) { synth.song_text = text; return 0; }
