// The copy of the sound that audio_callback publishes for the renderer.
// Its own binary: the copy starts empty once per process.
#include "synth_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// The host-order values of the device buffer, read byte by byte as the
// device takes them: most significant first.
std::vector<int16_t> host_values(const int16_t *device, int values) {
    const uint8_t *bytes = (const uint8_t *)device;
    std::vector<int16_t> out(values);
    for (int i = 0; i < values; i++) out[i] = (int16_t)(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    return out;
}

std::vector<int16_t> published() {
    const int16_t *p = last_audio_buffer();
    return p ? std::vector<int16_t>(p, p + AUDIO_VALUES) : std::vector<int16_t>();
}

// Declared first: gtest runs a file's tests in order, so nothing has been
// published yet when it runs, whether alone or with the others.
TEST(AudioOut, NothingBeforeTheFirstCallback) { EXPECT_EQ(last_audio_buffer(), nullptr); }

TEST(AudioOut, PublishesTheLatestBufferInHostOrder) {
    ASSERT_EQ(fresh_song(song_file("demo.song")), 0);
    int16_t stream[AUDIO_VALUES];
    audio_callback(nullptr, (uint8_t *)stream, sizeof stream);
    std::vector<int16_t> first = host_values(stream, AUDIO_VALUES);
    EXPECT_EQ(published(), first);

    // The renderer's copy stays as it was while the audio thread goes on...
    const int16_t *held = last_audio_buffer();
    for (int i = 0; i < 5; i++) audio_callback(nullptr, (uint8_t *)stream, sizeof stream);
    EXPECT_EQ(std::vector<int16_t>(held, held + AUDIO_VALUES), first);
    // ...and the next look gets the latest.
    EXPECT_EQ(published(), host_values(stream, AUDIO_VALUES));
    EXPECT_EQ(published(), host_values(stream, AUDIO_VALUES)) << "no news: the same copy again";
}

TEST(AudioOut, ShortCallbacksShiftInTheirFrames) {
    ASSERT_EQ(fresh_song(song_file("demo.song")), 0);
    std::vector<int16_t> stream(2 * AUDIO_VALUES);
    uint8_t *device = (uint8_t *)stream.data();
    audio_callback(nullptr, device, AUDIO_FRAMES * 4);  // frames 0..1023
    std::vector<int16_t> expected = host_values(stream.data(), AUDIO_VALUES);
    audio_callback(nullptr, device, 100 * 4);  // frames 1024..1123
    std::vector<int16_t> newest = host_values(stream.data(), 200);
    expected.erase(expected.begin(), expected.begin() + 200);
    expected.insert(expected.end(), newest.begin(), newest.end());
    EXPECT_EQ(published(), expected);

    // A callback longer than the copy keeps its last 1024 frames.
    audio_callback(nullptr, device, (int)(stream.size() * sizeof stream[0]));
    std::vector<int16_t> all = host_values(stream.data(), 2 * AUDIO_VALUES);
    EXPECT_EQ(published(), std::vector<int16_t>(all.begin() + AUDIO_VALUES, all.end()));
}

TEST(AudioOut, TheRendererNeverSeesAHalfWrittenCopy) {
    // The audio thread runs callbacks while this thread keeps looking; every
    // copy seen must be one whole buffer of the sequence, never older than the
    // one seen before.
    const int calls = 1500;
    ASSERT_EQ(fresh_song(song_file("demo.song")), 0);
    std::vector<std::vector<int16_t>> buffers;
    int16_t stream[AUDIO_VALUES];
    for (int i = 0; i < calls; i++) {
        mix_frames(stream, AUDIO_FRAMES);
        buffers.push_back(host_values(stream, AUDIO_VALUES));
    }
    ASSERT_EQ(fresh_song(song_file("demo.song")), 0);

    // The first buffer from here, so that what an earlier test published is gone.
    audio_callback(nullptr, (uint8_t *)stream, sizeof stream);
    ASSERT_EQ(published(), buffers[0]);

    std::atomic<bool> done{false};
    std::thread audio([&] {
        int16_t device[AUDIO_VALUES];
        for (int i = 1; i < calls; i++) audio_callback(nullptr, (uint8_t *)device, sizeof device);
        done = true;
    });
    size_t latest = 0;
    int looks = 0;
    while (!done || looks == 0) {
        const int16_t *p = last_audio_buffer();
        looks++;
        if (!p) continue;
        std::vector<int16_t> seen(p, p + AUDIO_VALUES);
        size_t k = latest;
        while (k < buffers.size() && buffers[k] != seen) k++;
        ASSERT_LT(k, buffers.size()) << "a copy that is no whole buffer, or an older one, after look " << looks;
        latest = k;
    }
    audio.join();
    EXPECT_EQ(published(), buffers.back());
}

}  // namespace
