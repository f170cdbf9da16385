// shell.h - the pieces of the demo shell that main() strings together.
#pragma once

#include "synth.h"

#include <SDL.h>
#include <stdint.h>

// The audio device request: AUDIO_SAMPLE_RATE stereo frames a second,
// AUDIO_FRAMES to a device buffer, samples in `format` (AUDIO_S16MSB, as the
// synthesizer mixes them; a browser's SDL takes AUDIO_S16LSB only), handed to
// `callback`. Opened with no obtained SDL_AudioSpec, SDL converts to the
// device's own format. The demo, the web page and 'orvanta-song play' ask
// for the device this one way.
inline SDL_AudioSpec audio_request(Uint16 format, void (*callback)(void *, Uint8 *, int)) {
    SDL_AudioSpec request = {};
    request.freq = AUDIO_SAMPLE_RATE;
    request.format = format;
    request.channels = 2;
    request.samples = AUDIO_FRAMES;
    request.callback = callback;
    request.userdata = nullptr;
    return request;
}

// The SDL video flags for the command line: full screen unless argv[1] is
// exactly "-w"; a program name ending in a lower-case "w" inverts the choice.
// Nothing else of the command line is read.
uint32_t display_flags(int argc, char **argv);

// Empties SDL's event queue into `event`. Any key press or mouse-button press
// (the wheel included) raises quit_requested; every other event, closing the
// window among them, is dropped.
void drain_events(SDL_Event *event);
