// web.h - the browser front end's pieces (src/web), apart from the OpenGL
// translation layer and the C library functions it supplies, which stand in
// for the libraries' own under their own names.
//
// The page runs two WebAssembly modules, both instantiated by hand with no
// runtime of emscripten's: synth.wasm, the synthesizer alone, in an
// AudioWorklet (synth_worklet.js), and orvanta.wasm, the renderer and the
// event drain, on the page's main thread (index.html). The worklet posts
// every device buffer it mixes; the page draws each frame for the song frame
// being heard at that moment.
#pragma once

#include <stdint.h>

// An entry point the page or the worklet calls, by this name.
#define WEB_EXPORT extern "C" __attribute__((used, visibility("default")))

// The audio callback as the browser's side wants it: the synthesizer's
// audio_callback mixes the buffer as the native device gets it, most
// significant byte first, then every sample is turned round into host order.
void web_audio_callback(void *userdata, uint8_t *stream, int len);

// Sends everything drawn since the last call to WebGL. The page calls it
// through web_frame after every frame drawn.
void gl_translate_flush();
