// Command-line choice of the display and the event drain.
#include "shell.h"

#include "visuals.h"

#include <string.h>

uint32_t display_flags(int argc, char **argv) {
    uint32_t flags = SDL_FULLSCREEN | SDL_OPENGL;
    if (argc >= 2 && strcmp(argv[1], "-w") == 0) flags = SDL_OPENGL;
    // A copy of the program renamed to end in "w" starts the other way round.
    const char *name = argc >= 1 && argv[0] ? argv[0] : "";
    size_t length = strlen(name);
    if (length > 0 && name[length - 1] == 'w') flags ^= SDL_FULLSCREEN;
    return flags;
}

void drain_events(SDL_Event *event) {
    while (SDL_PollEvent(event) > 0)
        if (event->type == SDL_KEYDOWN || event->type == SDL_MOUSEBUTTONDOWN) quit_requested = 1;
}
