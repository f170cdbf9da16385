// The copy of the sound that audio_callback publishes for the renderer.
// Its own binary: the copy starts empty once per process.
#include "synth_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// The host-order values of the device buffer.
std::vector<int16_t> host_values(const uint8_t *stream, int values) {
    std::vector<int16_t> out(values);
    for (int i = 0; i < values; i++) out[i] = (int16_t)(stream[2 * i] << 8 | stream[2 * i + 1]);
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
    uint8_t stream[AUDIO_FRAMES * 4];
    audio_callback(nullptr, stream, sizeof stream);
    std::vector<int16_t> first = host_values(stream, AUDIO_VALUES);
    EXPECT_EQ(published(), first);

    // The renderer's copy stays as it was while the audio thread goes on...
    const int16_t *held = last_audio_buffer();
    for (int i = 0; i < 5; i++) audio_callback(nullptr, stream, sizeof stream);
    EXPECT_EQ(std::vector<int16_t>(held, held + AUDIO_VALUES), first);
    // ...and the next look gets the latest.
    EXPECT_EQ(published(), host_values(stream, AUDIO_VALUES));
    EXPECT_EQ(published(), host_values(stream, AUDIO_VALUES)) << "no news: the same copy again";
}

TEST(AudioOut, ShortCallbacksShiftInTheirFrames) {
    ASSERT_EQ(fresh_song(song_file("demo.song")), 0);
    std::vector<uint8_t> stream(AUDIO_FRAMES * 4 * 2);
    audio_callback(nullptr, stream.data(), AUDIO_FRAMES * 4);  // frames 0..1023
    std::vector<int16_t> expected = host_values(stream.data(), AUDIO_VALUES);
    audio_callback(nullptr, stream.data(), 100 * 4);  // frames 1024..1123
    std::vector<int16_t> newest = host_values(stream.data(), 200);
    expected.erase(expected.begin(), expected.begin() + 200);
    expected.insert(expected.end(), newest.begin(), newest.end());
    EXPECT_EQ(published(), expected);

    // A callback longer than the copy keeps its last 1024 frames.
    audio_callback(nullptr, stream.data(), (int)stream.size());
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
    uint8_t stream[AUDIO_FRAMES * 4];
    for (int i = 0; i < calls; i++) {
        mix_frames((int16_t *)stream, AUDIO_FRAMES);
        buffers.push_back(host_values(stream, AUDIO_VALUES));
    }
    ASSERT_EQ(fresh_song(song_file("demo.song")), 0);

    // The first buffer from here, so that what an earlier test published is gone.
    audio_callback(nullptr, stream, sizeof stream);
    ASSERT_EQ(published(), buffers[0]);

    std::atomic<bool> done{false};
    std::thread audio([&] {
        uint8_t device[AUDIO_FRAMES * 4];
        for (int i = 1; i < calls; i++) audio_callback(nullptr, device, sizeof device);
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
