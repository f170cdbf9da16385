// render_frame with the real synthesizer behind it: the scope and the rings
// show the snapshot that the audio callback published, in host byte order,
// the same snapshot in both layers of a frame.
#include "gl_record.h"
#include "layers.h"
#include "synth.h"
#include "visuals.h"

#include <gtest/gtest.h>

#include <math.h>
#include <set>
#include <string>

namespace {

// A sine note that restarts on every row and sounds the whole row long.
const char small_song_text[] =
    "bpm:125\n"
    "i1:sini,2,12,6000,6000,0,0,70\n"
    "p1:a4\n"
    "t1:p1,loop\n";

TEST(RenderFrameWithSound, ScopeAndRingsShowTheLatestPublishedBuffer) {
    synth_init(AUDIO_SAMPLE_RATE);
    std::string text = small_song_text;
    ASSERT_EQ(song_parse(&text[0]), 0);
    int16_t device[AUDIO_VALUES];
    for (int i = 0; i < 30; i++) audio_callback(nullptr, (uint8_t *)device, sizeof device);
    // The device got big-endian samples; the renderer must see their values.
    const uint8_t *bytes = (const uint8_t *)device;
    int16_t heard[AUDIO_VALUES];
    std::set<int16_t> distinct;
    for (int i = 0; i < AUDIO_VALUES; i++) {
        heard[i] = (int16_t)(bytes[2 * i] << 8 | bytes[2 * i + 1]);
        distinct.insert(heard[i]);
    }
    ASSERT_GT(distinct.size(), 100u) << "the song should be sounding by now";

    struct Case {
        int32_t song_row;
        const char *layers;
    };
    // Row 0 as the demo draws it, from the synthesizer itself (30 buffers
    // mixed: song row 5); row 544 as a front end hands its position in.
    for (Case c : {Case{0, "scope"}, Case{544, "scope and rings"}}) {
        SCOPED_TRACE(c.layers);
        last_frame_ms = 0;
        quit_requested = 0;
        gl_record_reset();
        ASSERT_EQ(
            c.song_row == 0 ? render_frame(20000) : render_frame_at(20000, c.song_row * 5292, last_audio_buffer()), 1);
        ASSERT_NE(frame_samples, nullptr);
        for (int i = 0; i < AUDIO_VALUES; i++) ASSERT_EQ(frame_samples[i], heard[i]) << "value " << i;

        std::vector<GlCall> strips, loops;
        std::string open;
        for (const GlCall &call : gl_calls) {
            if (call.name == "glBegin")
                open = call.args[0] == GL_LINE_STRIP ? "strip" : call.args[0] == GL_LINE_LOOP ? "loop" : "";
            if (call.name == "glEnd") open.clear();
            if (call.name == "glVertex3f" && open == "strip") strips.push_back(call);
            if (call.name == "glVertex3f" && open == "loop") loops.push_back(call);
        }
        // Past 15 s every scope line shows the left values 0, 16, ..., 2032.
        ASSERT_EQ(strips.size(), 10u * 128);
        for (size_t v = 0; v < strips.size(); v++)
            ASSERT_EQ(strips[v].args[1], (float)(heard[v % 128 * 16] * 0.000005)) << "scope vertex " << v;
        if (c.song_row == 0) continue;
        // Ring 0's radius follows the same values; a loud negative value puts
        // the vertex on the far side of the centre.
        ASSERT_EQ(loops.size(), 12u * 128);
        for (int v = 0; v < 128; v++) {
            double angle = v * 8 * 2 * M_PI / 1024;
            double radius = loops[v].args[0] * sin(angle) + loops[v].args[1] * cos(angle);
            ASSERT_NEAR(radius, heard[v * 16] * 0.00001 + 0.2, 1e-6) << "ring vertex " << v;
        }
    }
}

// The demo's render_frame reads its position from the mixer, one device
// buffer behind it: what was just mixed is still to be heard.
TEST(RenderFrameWithSound, FollowsTheMixerOneDeviceBufferBehind) {
    synth_init(AUDIO_SAMPLE_RATE);
    std::string text = small_song_text;  // a parse changes its text
    ASSERT_EQ(song_parse(&text[0]), 0);
    struct Case {
        int64_t mixed;
        int32_t block8;
    };
    const Case cases[] = {
        {0, 0}, {1024 + 8 * 5292 - 1, 0}, {1024 + 8 * 5292, 1}, {1024 + 128 * 5292 - 1, 15}, {1024 + 128 * 5292, 16},
    };
    for (const Case &c : cases) {
        mix_silently_to(c.mixed);
        ASSERT_EQ(synth_frames_mixed(), c.mixed);
        visuals_restart();
        ASSERT_EQ(render_frame(1000), 1);
        EXPECT_EQ(frame_block8, c.block8) << c.mixed << " frames mixed";
        EXPECT_EQ(frame_samples, last_audio_buffer()) << c.mixed << " frames mixed";
    }
}

}  // namespace
