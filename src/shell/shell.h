// shell.h - the pieces of the demo shell that main() strings together.
#pragma once

#include <SDL.h>
#include <stdint.h>

// The SDL video flags for the command line: full screen unless argv[1] is
// exactly "-w"; a program name ending in a lower-case "w" inverts the choice.
// Nothing else of the command line is read.
uint32_t display_flags(int argc, char **argv);

// Empties SDL's event queue into `event`. Any key press or mouse-button press
// (the wheel included) raises quit_requested; every other event, closing the
// window among them, is dropped.
void drain_events(SDL_Event *event);
