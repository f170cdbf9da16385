#include "song_tool.h"
int command_play(int, char **) { return usage_error("play is not built yet", nullptr); }
