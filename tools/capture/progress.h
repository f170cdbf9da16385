// progress.h - one line on standard error, rewritten in place, that tells
// how far a capture has come.
#pragma once

#include <stdint.h>

// Starts the clock for `total` pictures at `fps` pictures a second of demo,
// in the phase `phase` names ("render+encode", "2/2 encode": a few words).
void progress_start(int32_t total, int32_t fps, const char *phase);

// `done` pictures are captured. Rewrites the line at most a few times a second.
void progress_update(int32_t done);

// Writes the final line and ends it.
void progress_finish(int32_t done);
