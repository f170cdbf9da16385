// The audio callback, and the copy of the latest sound it hands the renderer.
//
// SDL owns the device buffer and may convert it in place after the callback,
// so the renderer never reads it. The callback instead publishes a host-order
// copy of the latest AUDIO_FRAMES frames through a triple buffer: the audio
// thread fills its own slot and swaps it with the shared one in a single
// atomic exchange; the renderer swaps its slot for the shared one when that
// holds something newer. Neither side ever waits for the other, and the slot
// the renderer holds is never written until it gives it back.
#include "big_endian.h"
#include "synth.h"

enum {
    SLOT_MASK = 3,   // low bits of the shared word: a slot index
    SLOT_FRESH = 4,  // set by the audio thread, cleared when the renderer takes the slot
};

static int16_t slots[3][AUDIO_VALUES];
static std::atomic<uint32_t> shared_slot{0};
static uint32_t audio_slot = 1;     // audio thread only
static uint32_t renderer_slot = 2;  // main thread only
static bool renderer_has_slot;      // main thread only

// The latest AUDIO_FRAMES frames in host order, however the callbacks are sized.
static int16_t recent[AUDIO_VALUES];  // audio thread only

static void remember(const int16_t *samples, int frames) {
    int32_t values = 2 * frames;
    if (values >= AUDIO_VALUES) {
        samples += values - AUDIO_VALUES;
        values = AUDIO_VALUES;
    } else {
        for (int32_t i = 0; i < AUDIO_VALUES - values; i++) recent[i] = recent[i + values];
    }
    int16_t *to = recent + (AUDIO_VALUES - values);
    for (int32_t i = 0; i < values; i++) to[i] = big_endian(samples[i]);  // device order back to host order
}

static void publish() {
    int16_t *slot = slots[audio_slot];
    for (int32_t i = 0; i < AUDIO_VALUES; i++) slot[i] = recent[i];
    audio_slot = shared_slot.exchange(audio_slot | SLOT_FRESH, std::memory_order_acq_rel) & SLOT_MASK;
}

void audio_callback(void *, uint8_t *stream, int len) {
    int frames = len / 4;  // 4 bytes per stereo frame
    if (frames <= 0) return;
    int16_t *samples = (int16_t *)stream;
    mix_frames(samples, frames);
    remember(samples, frames);
    publish();
}

const int16_t *last_audio_buffer() {
    if (shared_slot.load(std::memory_order_relaxed) & SLOT_FRESH) {
        renderer_slot = shared_slot.exchange(renderer_slot, std::memory_order_acq_rel) & SLOT_MASK;
        renderer_has_slot = true;
    }
    return renderer_has_slot ? slots[renderer_slot] : nullptr;
}
