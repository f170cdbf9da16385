// orvanta-song render writes the samples the mixer makes, in a WAV file's
// little-endian order.
#include "synth_fixture.h"

#include <gtest/gtest.h>
#include <stdio.h>

namespace {

TEST(SongRender, WritesTheMixersSamples) {
    const std::string wav = testing::TempDir() + "song_render.wav";
    const std::string command =
        std::string(SONG_TOOL) + " render " + SONGS_DIR + "/features.song " + wav + " --frames 30000";
    ASSERT_EQ(system(command.c_str()), 0) << command;
    FILE *f = fopen(wav.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> bytes(44 + 4 * 30000 + 1);
    size_t got = fread(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    remove(wav.c_str());
    ASSERT_EQ(got, 44u + 4 * 30000);
    ASSERT_EQ(fresh_song(song_file("features.song")), 0);
    const std::vector<int16_t> plain = mix_plainly(30000);
    for (size_t i = 0; i < plain.size(); i++)
        ASSERT_EQ((int16_t)(bytes[44 + 2 * i] | bytes[44 + 2 * i + 1] << 8), plain[i]) << "value " << i;
}

}  // namespace
