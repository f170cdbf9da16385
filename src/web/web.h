// web.h - the browser front end's pieces (src/web), apart from the OpenGL
// translation layer and the C library functions it supplies, which stand in
// for the libraries' own under their own names.
#pragma once

#include <stdint.h>

// The audio callback handed to emscripten's SDL, which takes 16-bit samples
// only least significant byte first: the synthesizer's audio_callback mixes
// the buffer as the native device gets it, most significant byte first, then
// every sample is turned round into host order. The first three seconds or
// so after web_audio_restart are also kept, for the page's tests to read.
void web_audio_callback(void *userdata, uint8_t *stream, int len);

// Forgets what was recorded; the next callback is recorded from its start.
void web_audio_restart();

// The samples recorded since web_audio_restart: interleaved, left first, in
// host order, exactly as the browser was handed them.
const int16_t *web_recorded_samples();
int32_t web_recorded_frames();
