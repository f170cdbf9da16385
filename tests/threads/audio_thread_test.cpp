// The audio thread and the renderer side by side, as in the demo: SDL's
// thread calls audio_callback buffer after buffer while the main thread draws
// frames that read the song position and the published samples, through
// the two calls the renderer has for them. Built with
// ThreadSanitizer this shows the sharing is free of data races; in any build
// it checks that the renderer only ever sees whole, current buffers.
#include "gl_record.h"
#include "synth.h"
#include "visuals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdlib.h>
#include <string.h>
#include <thread>

namespace {

const int CALLBACKS = 3000;  // ~70 s of song, far from its end point
static_assert(CALLBACKS < DEMO_DEVICE_BUFFERS / 2, "the demo never ends during the test");

// Two channels, one with its echo on; the song the tests play.
int start_song() {
    synth_init(AUDIO_SAMPLE_RATE);
    static char song[] =
        "bpm:125\ni1:saha,2,4,1,40000,0\ni2:kohina,2,6,1,5600,0\n"
        "p1:echo1\np2:c3,e3,g3,c4\np3:c5,0,c5,0\nt1:p1,p2,loop\nt2:p3,loop\n";
    static char copy[sizeof song];
    memcpy(copy, song, sizeof song);  // the parser changes its text
    return song_parse(copy);
}

// SDL's thread: `calls` callbacks one after another, then `done`.
std::thread audio_thread(int calls, std::atomic<bool> *done) {
    return std::thread([calls, done] {
        static int16_t device[AUDIO_VALUES];
        for (int i = 0; i < calls; i++) audio_callback(nullptr, (uint8_t *)device, sizeof device);
        done->store(true);
    });
}

// A song whose every sample tells which buffer it came from is not possible,
// but one frame's left and right are always equal with the default pan, so a
// torn read (left of one buffer, right of another) shows as a mismatch.
TEST(AudioThread, RendererReadsWholeBuffersWhileTheCallbackRuns) {
    ASSERT_EQ(start_song(), 0);
    gl_record_reset(false);  // count calls only: the frames are many

    std::atomic<bool> done{false};
    std::thread audio = audio_thread(CALLBACKS, &done);

    int32_t ms = 0;
    long frames_with_sound = 0, torn = 0;
    int32_t previous_counter = 0;
    bool counter_went_back = false;
    while (!done.load()) {
        ms += FRAME_INTERVAL_MS;
        ASSERT_EQ(render_frame(ms), 1);
        int32_t counter = synth_frames_mixed();
        counter_went_back |= counter < previous_counter;
        previous_counter = counter;
        const int16_t *samples = last_audio_buffer();
        if (!samples) continue;
        bool sound = false;
        for (int f = 0; f < AUDIO_FRAMES; f++) {
            torn += samples[2 * f] != samples[2 * f + 1];
            sound |= samples[2 * f] != 0;
        }
        frames_with_sound += sound;
    }
    audio.join();

    EXPECT_EQ(synth_frames_mixed(), CALLBACKS * AUDIO_FRAMES);
    EXPECT_FALSE(counter_went_back);
    EXPECT_EQ(torn, 0);
    EXPECT_GT(frames_with_sound, 0);
    EXPECT_EQ(quit_requested, 0);
}

// A player changes which channels are heard while SDL's thread mixes: the
// mixer reads the mask once per call, so every buffer is whole with one mask,
// and ThreadSanitizer sees no race.
TEST(AudioThread, TheChannelMaskChangesWhileTheCallbackRuns) {
    ASSERT_EQ(start_song(), 0);

    std::atomic<bool> done{false};
    std::thread audio = audio_thread(1000, &done);
    uint32_t flips = 0;
    while (!done.load()) synth.channel_mask.store(++flips & 1 ? ~(1u << 2) : ~0u, std::memory_order_relaxed);
    audio.join();

    EXPECT_EQ(synth.sample_counter.load(), 1000 * AUDIO_FRAMES);
    EXPECT_GT(flips, 0u);
}

}  // namespace
