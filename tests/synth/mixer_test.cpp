// mix_frames and audio_callback: the sequencer's rows, the channel arithmetic
// and the device samples, against a plain frame-by-frame reading.
#include "synth_fixture.h"
#include "visuals.h"

#include <gtest/gtest.h>
#include <math.h>

namespace {

const int32_t ROW = 5292;    // frames per row at 125 bpm
const int32_t ECHO = 15876;  // echo ring length at 125 bpm
const float R = 0x1.f4465ap-9f;

TEST(Mixer, RBitsAreTheFloatNearestOneOver262) {
    uint32_t bits;
    memcpy(&bits, &R, sizeof bits);
    EXPECT_EQ(bits, 0x3B7A232Du);
    EXPECT_EQ(R, (float)(1.0 / 262));
}

TEST(Mixer, CallSizesDoNotChangeTheSamples) {
    struct Case {
        const char *song;
        int32_t frames;
    };
    const Case cases[] = {{"demo.song", 4 * ROW + 999}, {"features.song", 60000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.song);
        const std::string text = song_file(c.song);
        ASSERT_EQ(fresh_song(text), 0);
        const std::vector<int16_t> plain = mix_plainly(c.frames);
        for (int32_t call : {1, 7, 1024, 5000}) {
            fresh_song(text);
            EXPECT_EQ(mix_in_calls(c.frames, call), plain) << "calls of " << call;
            EXPECT_EQ(synth.sample_counter.load(), c.frames);
        }
    }
}

TEST(Mixer, WholeEmbeddedSongEqualsThePlainReading) {
    const int32_t demo_frames = DEMO_DEVICE_BUFFERS * AUDIO_FRAMES;  // to the demo's end point
    ASSERT_EQ(fresh_song(embedded_song), 0);
    const std::vector<int16_t> plain = mix_plainly(demo_frames);
    fresh_song(embedded_song);
    const std::vector<int16_t> fast = mix_in_calls(demo_frames, AUDIO_FRAMES);
    ASSERT_EQ(fast.size(), plain.size());
    for (size_t i = 0; i < fast.size(); i++) {
        ASSERT_EQ(fast[i], plain[i]) << "frame " << i / 2;
    }
}

TEST(Mixer, FeatureSongEqualsThePlainReadingAfterItsTracksEnd) {
    // Two tracks end without a loop, slides run notes backwards to silence,
    // filters, pans and echoes all take part.
    const std::string text = song_file("features.song");
    ASSERT_EQ(fresh_song(text), 0);
    const std::vector<int16_t> plain = mix_plainly(400000);
    EXPECT_EQ(synth.track_pos[2], TRACK_FINISHED);
    EXPECT_EQ(synth.track_pos[6], TRACK_FINISHED);
    fresh_song(text);
    EXPECT_EQ(mix_in_calls(400000, AUDIO_FRAMES), plain);
}

// Channels left out of the sum: the fast mixer and the plain reading agree,
// whatever the mask, on the song where echoes, filters and slides all act.
TEST(Mixer, ChannelsLeftOutAgreeWithThePlainReading) {
    const uint32_t masks[] = {1u << 3, ~(1u << 1), (1u << 2) | (1u << 5), 0u};
    const std::string text = song_file("features.song");
    for (uint32_t mask : masks) {
        SCOPED_TRACE(mask);
        ASSERT_EQ(fresh_song(text), 0);
        synth.channel_mask.store(mask);
        const std::vector<int16_t> plain = mix_plainly(100000);
        fresh_song(text);
        synth.channel_mask.store(mask);
        EXPECT_EQ(mix_in_calls(100000, AUDIO_FRAMES), plain);
    }
}

// A channel left out for a while still runs its echo and filter: once it is
// heard again, the mix is exactly the full one. Hearing every played channel
// is the full mix, and hearing none is silence.
TEST(Mixer, ALeftOutChannelRunsOnAndRejoinsExactly) {
    const std::string text = song_file("features.song");
    const int32_t half = 3 * 4992 + 77;  // inside a row, with echoes ringing
    ASSERT_EQ(fresh_song(text), 0);
    const std::vector<int16_t> full = mix_in_calls(2 * half, AUDIO_FRAMES);

    fresh_song(text);
    synth.channel_mask.store(~((1u << 1) | (1u << 3)));  // channel 1 filtered and echoing, 3 filtered
    const std::vector<int16_t> first = mix_in_calls(half, AUDIO_FRAMES);
    synth.channel_mask.store(~0u);
    const std::vector<int16_t> second = mix_in_calls(half, AUDIO_FRAMES);
    EXPECT_NE(std::vector<int16_t>(full.begin(), full.begin() + 2 * half), first);
    EXPECT_EQ(std::vector<int16_t>(full.begin() + 2 * half, full.end()), second);

    fresh_song(text);
    uint32_t played = 0;
    for (int j = 1; j <= 7; j++) played |= 1u << j;
    synth.channel_mask.store(played);
    EXPECT_EQ(mix_in_calls(2 * half, AUDIO_FRAMES), full);

    fresh_song(text);
    synth.channel_mask.store(0);
    for (int16_t s : mix_in_calls(half, AUDIO_FRAMES)) ASSERT_EQ(s, 0);
}

// One channel, left only, echo off, whose instrument's samples are set by the
// test; the note c4 starts at frame 0.
const char ONE_CHANNEL[] = "bpm:125\ni1:kantti,1,0,40000,1,0,0,100\np1:c4\nt1:p1,loop";

void set_samples(const std::vector<float> &values) {
    for (int32_t k = 0; k < synth.instrument_length[1]; k++)
        synth.instrument_samples[1][k] = k < (int32_t)values.size() ? values[k] : values.back();
}

TEST(Mixer, OutputConversionClampsScalesAndTruncates) {
    struct Case {
        float sum;
        int16_t sample;
    };
    const Case cases[] = {
        {1.0f, 10922},       {0.5f, 5461},      {3.0f, 32766},       {7.5f, 32766}, {-3.0f, -32766},
        {-1e30f, -32766},    {-0.00005f, 0},    {0.00005f, 0},       {0.1f, 1092},  {-0.1f, -1092},
        {2.9999998f, 32765}, {INFINITY, 32766}, {-INFINITY, -32766}, {NAN, 0},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(fresh_song(ONE_CHANNEL), 0);
        set_samples({c.sum});
        std::vector<int16_t> out = mix_in_calls(2, 2);
        EXPECT_EQ(out[0], c.sample) << c.sum;
        EXPECT_EQ(out[1], 0) << "pan 1 leaves the right empty";
    }
}

// Each multiply-add is rounded once. These values were picked where rounding
// the product first would move the sample by one: a plain reading that
// forgets a fused step fails here, whatever the songs above happen to hit.
TEST(Mixer, MultiplyAddsRoundOnce) {
    struct SumCase {
        int pan_field;        // channel 2's pan, in hundredths
        bool right;           // the right sum: channel 1 all right (pan 0), else all left (pan 100)
        float first, second;  // the two channels' samples
        int16_t sample;       // the sum's sample, one off the twice-rounded one
    };
    const SumCase sums[] = {
        {61, false, -0.150685728f, 0.598999977f, 2344},
        {87, false, 0.275714278f, -0.860579967f, -5166},
        {66, true, -0.538671434f, 0.704560041f, -3267},
        {11, true, 0.724957168f, 0.783699989f, 15536},
    };
    for (const SumCase &c : sums) {
        SCOPED_TRACE(c.pan_field);
        std::string song = std::string("bpm:125\ni1:kantti,1,0,100,1,0,0,") + (c.right ? "0" : "100") +
                           "\ni2:kantti,1,0,100,1,0,0," + std::to_string(c.pan_field) +
                           "\np1:c4\nt1:p1,loop\nt2:p1,loop";
        ASSERT_EQ(fresh_song(song), 0);
        for (int k = 0; k < 100; k++) {
            synth.instrument_samples[1][k] = c.first;
            synth.instrument_samples[2][k] = c.second;
        }
        std::vector<int16_t> out = mix_in_calls(1, 1);
        EXPECT_EQ(out[c.right ? 1 : 0], c.sample);
        float weight = c.right ? 1.0f - synth.pan[2] : synth.pan[2];
        volatile float product = weight * c.second;
        EXPECT_NE((int16_t)((double)(product + c.first) * 10922.0), c.sample) << "the case tells the two apart";
    }

    struct FilterCase {
        int filter_field;
        float sample;
        int16_t second_frame;  // the second frame, the first that mixes the filter's memory in
    };
    const FilterCase filters[] = {{41, -0.946950078f, -8604}, {45, 1.25300002f, 10913}};
    for (const FilterCase &c : filters) {
        SCOPED_TRACE(c.filter_field);
        ASSERT_EQ(fresh_song("bpm:125\ni1:kantti,1,0,100,1,0,0,100," + std::to_string(c.filter_field) +
                             "\np1:c4\nt1:p1,loop"),
                  0);
        for (int k = 0; k < 100; k++) synth.instrument_samples[1][k] = c.sample;
        std::vector<int16_t> out = mix_in_calls(2, 2);
        EXPECT_EQ(out[2], c.second_frame);
    }
}

TEST(Mixer, DeviceSamplesAreBigEndian) {
    ASSERT_EQ(fresh_song(ONE_CHANNEL), 0);
    set_samples({0.5f});  // 5461 = 0x1555
    int16_t device[4];
    mix_frames(device, 2);
    const uint8_t *bytes = (const uint8_t *)device;
    EXPECT_EQ(bytes[0], 0x15);
    EXPECT_EQ(bytes[1], 0x55);
    EXPECT_EQ(bytes[2], 0x00);
    EXPECT_EQ(bytes[3], 0x00);
}

TEST(Mixer, NothingToMixLeavesEverythingAlone) {
    ASSERT_EQ(fresh_song(ONE_CHANNEL), 0);
    set_samples({0.5f});
    std::vector<int16_t> device(2048, (int16_t)0xA5A5);
    const std::vector<int16_t> untouched = device;
    const uint8_t *bytes = (const uint8_t *)device.data();
    mix_frames(device.data(), 0);
    mix_frames(device.data(), -5);
    audio_callback(nullptr, (uint8_t *)device.data(), 3);
    EXPECT_EQ(device, untouched);
    EXPECT_EQ(synth.sample_counter.load(), 0);

    // 4095 bytes make 1023 frames; the 3 bytes after them stay as they were.
    audio_callback(nullptr, (uint8_t *)device.data(), 4095);
    EXPECT_EQ(synth.sample_counter.load(), 1023);
    EXPECT_EQ(bytes[0], 0x15);
    EXPECT_EQ(bytes[4091], 0x00);
    EXPECT_EQ(bytes[4092], 0xA5);
    EXPECT_EQ(bytes[4094], 0xA5);
}

TEST(Mixer, WithoutTracksEveryFrameIsSilentAndCounted) {
    ASSERT_EQ(fresh_song("bpm:125\ni1:sini,1,1,1,1,0"), 0);
    EXPECT_EQ(mix_in_calls(3000, 1024), std::vector<int16_t>(6000, 0));
    EXPECT_EQ(synth.sample_counter.load(), 3000);
}

TEST(Mixer, RowsBeginOnTheirFramesAndCarryOutTheirCells) {
    // Row 0 c4; row 1 volume 0.5; row 2 d4; row 3 the next pattern's e4; row 4
    // the loop back to the first pattern's c4.
    ASSERT_EQ(fresh_song("bpm:125\ni1:kantti,1,0,40000,1,0\np1:c4,vol,50,d4\np2:e4\nt1:p1,p2,loop"), 0);
    struct Row {
        int32_t track_pos, row_pos;
        float volume, rate;
    };
    const Row rows[] = {
        {0, 0, 1.0f, 261 * R}, {0, 2, 0.5f, 261 * R}, {0, 3, 0.5f, 293 * R},
        {1, 0, 0.5f, 329 * R}, {0, 0, 0.5f, 261 * R},
    };
    int32_t done = 0;
    for (int r = 0; r < 5; r++) {
        SCOPED_TRACE(r);
        mix_in_calls(r * ROW + 1 - done, 999);  // to the first frame of row r, inclusive
        EXPECT_EQ(synth.track_pos[1], rows[r].track_pos);
        EXPECT_EQ(synth.row_pos[1], rows[r].row_pos);
        EXPECT_EQ(synth.volume[1], rows[r].volume);
        EXPECT_EQ(synth.rate[1], rows[r].rate);
        if (r != 1) {
            EXPECT_EQ(synth.position[1], rows[r].rate) << "a note restarts at 0, then moves by its rate";
        }
        mix_in_calls(ROW - 1, 999);  // the rest of the row changes no cell
        done = (r + 1) * ROW;
        EXPECT_EQ(synth.row_pos[1], rows[r].row_pos);
        EXPECT_EQ(synth.track_pos[1], rows[r].track_pos);
    }
}

TEST(Mixer, ATrackWithoutLoopFinishesAndItsNotePlaysOn) {
    ASSERT_EQ(fresh_song("bpm:125\ni1:kantti,1,0,40000,1,0\np1:c4\np2:0\nt1:p1,p2"), 0);
    mix_in_calls(2 * ROW + 1, 1024);
    EXPECT_EQ(synth.track_pos[1], TRACK_FINISHED);
    EXPECT_GT(synth.position[1], 0.0f);
    mix_in_calls(ROW * 20, 4096);
    EXPECT_EQ(synth.track_pos[1], TRACK_FINISHED);
    EXPECT_EQ(synth.position[1], POSITION_SILENT) << "the note has played to the end of its instrument";
}

TEST(Mixer, NoteStopAndRateOne) {
    // A note sounds from its own frame, starting with sample 0.
    const char song[] = "bpm:125\ni1:kantti,1,0,40000,1,0,0,100\np1:c4,stop\nt1:p1,loop";
    ASSERT_EQ(fresh_song(song), 0);
    set_samples({0.25f});
    mix_in_calls(1, 1);
    EXPECT_EQ(synth.filter_state[1], 0.25f) << "with the filter off, its memory still follows the value";
    ASSERT_EQ(fresh_song(song), 0);
    set_samples({0.25f});
    std::vector<int16_t> out = mix_in_calls(ROW + 2, 7);
    EXPECT_EQ(out[0], 2730);
    EXPECT_EQ(synth.filter_state[1], 0.0f) << "stopped and silent: the value is the empty echo";
    EXPECT_EQ(out[2 * (ROW - 1)], 2730);
    // "stop" silences the channel in the very frame its row begins.
    EXPECT_EQ(out[2 * ROW], 0);
    EXPECT_EQ(synth.position[1], POSITION_SILENT);

    // At rate 1.0 an instrument of N samples plays samples 0 .. N-1 in N frames.
    ASSERT_EQ(fresh_song("bpm:125\ni1:kantti,1,0,47,1,0,0,100\np1:c4\nt1:p1,loop"), 0);
    ASSERT_EQ(synth.instrument_length[1], 50);
    std::vector<float> ramp;
    for (int k = 0; k < 50; k++) ramp.push_back((float)(k + 1) * 0.01f);
    set_samples(ramp);
    mix_in_calls(1, 1);
    synth.position[1] = 1.0f;
    synth.rate[1] = 1.0f;
    out = mix_in_calls(60, 60);
    for (int k = 1; k < 50; k++) {
        EXPECT_EQ(out[2 * (k - 1)], (int16_t)((double)ramp[k] * 10922.0)) << k;
    }
    for (int k = 50; k <= 60; k++) {
        EXPECT_EQ(out[2 * (k - 1)], 0) << k;
    }
    EXPECT_EQ(synth.filter_state[1], 0.0f);
}

TEST(Mixer, EchoReturnsAfterItsLengthLessOneAndDecays) {
    // echo1 in row 0, a note in row 1 whose only nonzero sample is the first.
    // Sounding, the channel sends 0.2 x (echo + sample); silent, its slots keep
    // 0.6 x what they return.
    struct Case {
        const char *stages;   // attack, decay, sustain, release
        float second_return;  // the sum at the second return
    };
    const float first = (float)(0.2 * (double)0.5f);
    const Case cases[] = {
        {"1,0,39997,1", (float)(0.2 * (double)first)},  // still sounding (samples 0) at the return: sends
        {"1,0,0,0", (float)(0.6 * (double)first)},      // two samples, silent by then: keeps
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stages);
        // c5 moves about two samples a frame: sample 0 sounds in the note's frame only.
        std::string song = std::string("bpm:125\ni1:kantti,") + c.stages + ",0,0,100\np1:echo1,c5\nt1:p1";
        ASSERT_EQ(fresh_song(song), 0);
        set_samples({0.0f});
        synth.instrument_samples[1][0] = 0.5f;
        std::vector<int16_t> out = mix_in_calls(ROW + 2 * (ECHO - 1) + 1, 1024);
        const int32_t note = ROW, back = ROW + ECHO - 1, again = back + ECHO - 1;
        EXPECT_EQ(synth.echo_lines[1][note], 0.0f) << "the note's slot, rewritten one ring later";
        EXPECT_EQ(out[2 * note], 5461);
        EXPECT_EQ(out[2 * back], (int16_t)((double)first * 10922.0));
        EXPECT_EQ(out[2 * again], (int16_t)((double)c.second_return * 10922.0));
        for (int32_t f = 0; f < (int32_t)out.size() / 2; f++)
            if (f != note && f != back && f != again) {
                ASSERT_EQ(out[2 * f], 0) << "frame " << f;
            }
    }
}

TEST(Mixer, PanSplitsLeftAndRight) {
    ASSERT_EQ(fresh_song(song_file("demo.song")), 0);  // every pan 0.5
    std::vector<int16_t> out = mix_in_calls(3 * ROW, 1024);
    bool sounded = false;
    for (size_t f = 0; f < out.size() / 2; f++) {
        ASSERT_EQ(out[2 * f], out[2 * f + 1]) << f;
        sounded |= out[2 * f] != 0;
    }
    EXPECT_TRUE(sounded);
}

TEST(Mixer, ANegativeSlideRunsTheNoteBackToSilence) {
    ASSERT_EQ(fresh_song("bpm:125\ni1:kantti,1,0,40000,1,0\np1:sld,-100000,c4\nt1:p1,loop"), 0);
    mix_in_calls(ROW + 2, 1);
    EXPECT_EQ(synth.slide[1], -1.0f);
    EXPECT_GE(synth.position[1], 0.0f);
    mix_in_calls(1, 1);
    EXPECT_EQ(synth.position[1], POSITION_SILENT);
    EXPECT_EQ(synth.rate[1], 261 * R - 1.0f - 1.0f - 1.0f) << "the slide acts only on the three sounding frames";
}

// A fresh song whose counter starts at `start`: with empty echo rings and rows
// beginning on the same frames, it plays exactly as it does from 0.
std::vector<int16_t> mix_from(uint32_t start, int32_t count) {
    fresh_song(song_file("demo.song"));
    move_mixer_clock((int32_t)start);
    return mix_in_calls(count, 1024);
}

TEST(Mixer, PlaysOnWhenTheCounterPassesTwoToThe31) {
    const int32_t count = 3 * ROW;
    const uint32_t start = (INT32_MAX - ROW) / ROW * ROW;  // a row start just before 2^31 - 1
    ASSERT_EQ(start % ROW, 0u);
    // Two statements: the counter check below wants the run near 2^31 made last.
    const std::vector<int16_t> from_zero = mix_from(0, count);
    EXPECT_EQ(mix_from(start, count), from_zero);
    EXPECT_LT(synth.sample_counter.load(), 0) << "the shared counter wraps to negative values";

    // At 2^32 the count wraps to 0 and a row begins there, ahead of the grid.
    mix_from(0xFFFFFFFFu - 99, 0);
    mix_in_calls(100, 100);
    EXPECT_EQ(synth.track_pos[1], TRACK_NOT_STARTED) << "no row began in the last 100 frames before the wrap";
    EXPECT_EQ(synth.sample_counter.load(), 0);
    mix_in_calls(1, 1);
    EXPECT_EQ(synth.track_pos[1], 0) << "a row began at the wrap";
}

TEST(MixSilentlyTo, PlayingOnSoundsAsAWholePlay) {
    const std::string text = song_file("features.song");
    const int32_t after = 3000;
    for (int32_t start : {0, 1, 1023, 1024, 1025, 2 * 4992 + 7}) {  // 4992 frames a row at 133 bpm
        SCOPED_TRACE(start);
        fresh_song(text);
        const std::vector<int16_t> whole = mix_in_calls(start + after, AUDIO_FRAMES);
        fresh_song(text);
        mix_silently_to(start / 3);  // from where the song stands, in two goes
        mix_silently_to(start);
        EXPECT_EQ(synth_frames_mixed(), start);
        const std::vector<int16_t> rest = mix_in_calls(after, AUDIO_FRAMES);
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), whole.begin() + 2 * start));
        if (start < AUDIO_FRAMES) continue;
        // The renderer is shown the last device buffer's worth of the run-up.
        const int16_t *seen = last_audio_buffer();
        ASSERT_NE(seen, nullptr);
        EXPECT_TRUE(std::equal(seen, seen + AUDIO_VALUES, whole.begin() + 2 * (start - AUDIO_FRAMES)));
    }
}

// A player's loop: the moment taken at a frame and put back after the mixer
// has moved on plays the same frames again, echoes, slides and notes still
// sounding included, and the counter is back where it was.
TEST(MixerMoment, PutBackPlaysTheSameFramesAgain) {
    const std::string text = song_file("features.song");
    for (int32_t at : {0, 4992 - 5, 3 * 4992 + 100}) {  // 4992 frames a row
        SCOPED_TRACE(at);
        fresh_song(text);
        mix_silently_to(at);
        static std::vector<float> echoes[SYNTH_CHANNELS];
        MixerMoment moment = {};
        for (int32_t j = 0; j < SYNTH_CHANNELS; j++) {
            echoes[j].assign((size_t)synth.echo_length, 0.0f);
            moment.echo_lines[j] = echoes[j].data();
        }
        mixer_moment_take(&moment);
        EXPECT_EQ(moment.frames_mixed, at);
        const std::vector<int16_t> first = mix_in_calls(30 * 4992, AUDIO_FRAMES);
        mixer_moment_restore(&moment);
        EXPECT_EQ(synth_frames_mixed(), at);
        const std::vector<int16_t> again = mix_in_calls(30 * 4992, AUDIO_FRAMES);
        EXPECT_TRUE(first == again) << "the second pass differs";
    }
}

}  // namespace
