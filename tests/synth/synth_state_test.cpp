// synth_init: waveform tables, the completed note table, channel defaults.
#include "synth.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

namespace {

void init(int32_t sample_rate) { synth_init(sample_rate); }

TEST(SynthInit, SquareHasItsLowHalfFirstForEvenAndOddPeriods) {
    struct Case {
        int32_t sample_rate, period, low_samples;
    };
    const Case cases[] = {
        {44100, 168, 84}, {183 * 262, 183, 91},  // odd: the shorter half is the low one
    };
    for (const Case &c : cases) {
        init(c.sample_rate);
        ASSERT_EQ(synth.wave_period, c.period);
        for (int32_t j = 0; j < c.period; j++)
            EXPECT_EQ(synth.waves[WAVE_SQUARE][j], j < c.low_samples ? -1.0f : 1.0f)
                << "period " << c.period << " j " << j;
    }
}

TEST(SynthInit, SawAndSineHitTheirLandmarks) {
    init(44100);
    struct Case {
        int wave, j;
        float value;
    };
    const Case cases[] = {
        {WAVE_SAW, 0, 0.0f},   {WAVE_SAW, 42, 0.5f},   {WAVE_SAW, 83, 0.98809522f},
        {WAVE_SAW, 84, -1.0f}, {WAVE_SAW, 126, -0.5f}, {WAVE_SAW, 167, -0.011904762f},
        {WAVE_SINE, 0, 0.0f},  {WAVE_SINE, 42, 1.0f},  {WAVE_SINE, 126, -1.0f},
    };
    for (const Case &c : cases) EXPECT_EQ(synth.waves[c.wave][c.j], c.value) << c.wave << " " << c.j;
    // The saw's drop of an odd period comes at the first j where 2j reaches the period.
    init(183 * 262);
    EXPECT_GT(synth.waves[WAVE_SAW][91], 0.98f);
    EXPECT_EQ(synth.waves[WAVE_SAW][92], (float)(fmod(2.0 * 92 / 183 + 1.0, 2.0) - 1.0));
    EXPECT_LT(synth.waves[WAVE_SAW][92], -0.99f);
}

TEST(SynthInit, NoiseIsOneSecondOfThousandthsFromMinusOneTo0999) {
    init(44100);
    float lowest = 2, highest = -2;
    for (int32_t j = 0; j < 44100; j++) {
        float v = synth.waves[WAVE_NOISE][j];
        long k = lroundf(v * 1000.0f);
        ASSERT_GE(k, -1000);
        ASSERT_LE(k, 999);
        ASSERT_EQ(v, (float)k * 0.001f) << "j " << j;  // a single-precision product, nothing else
        lowest = fminf(lowest, v);
        highest = fmaxf(highest, v);
    }
    EXPECT_EQ(lowest, -1.0f);
    EXPECT_EQ(highest, 999.0f * 0.001f);
    EXPECT_NE(highest, 0.999f);  // the product is one ulp off the decimal
}

// The noise is the C library's rand() as a program that never seeds finds
// it, on every start: whatever was drawn from rand() before (a tool's own
// use, an earlier start), a start gives the demo's table. Checked against
// the generator itself, seeded by hand.
TEST(SynthInit, NoiseIsTheUnseededSequenceOnEveryStart) {
    srand(1);
    static float want[AUDIO_SAMPLE_RATE];
    for (int32_t j = 0; j < AUDIO_SAMPLE_RATE; j++) want[j] = (float)(rand() % 2000 - 1000) * 0.001f;
    for (int draws : {0, 1, 44100, 5}) {
        for (int k = 0; k < draws; k++) rand();
        init(AUDIO_SAMPLE_RATE);
        for (int32_t j = 0; j < AUDIO_SAMPLE_RATE; j++)
            ASSERT_EQ(synth.waves[WAVE_NOISE][j], want[j]) << draws << " draws before the start, sample " << j;
    }
}

TEST(SynthInit, CompletesTheNoteTableOctaveByOctave) {
    init(44100);
    const int32_t expected[6][12] = {
        {32, 34, 36, 38, 41, 43, 46, 49, 51, 55, 58, 61},
        {65, 69, 73, 77, 82, 87, 92, 98, 103, 110, 116, 123},
        {130, 138, 146, 155, 164, 174, 185, 196, 207, 220, 233, 247},
        {261, 277, 293, 311, 329, 349, 370, 392, 415, 440, 466, 494},
        {523, 554, 587, 622, 659, 698, 740, 784, 830, 880, 932, 988},
        {1047, 1109, 1175, 1245, 1319, 1397, 1480, 1568, 1661, 1760, 1864, 1976},
    };
    for (int octave = 0; octave < 6; octave++)
        for (int k = 0; k < 12; k++)
            EXPECT_EQ(note_values[octave * 12 + k], expected[octave][k]) << note_names[octave * 12 + k];
    const int32_t commands[] = {CELL_ECHO_ON, CELL_ECHO_OFF, CELL_STOP, CELL_VOL, CELL_SLD};
    for (int i = 0; i < 5; i++) EXPECT_EQ(note_values[72 + i], commands[i]) << note_names[72 + i];
    EXPECT_STREQ(note_names[NOTE_WORDS], "0");
    // A second start-up derives the same table again rather than halving it twice.
    init(44100);
    EXPECT_EQ(note_values[0], 32);
}

TEST(SynthInit, EveryChannelEntryStartsSilentIncludingEntryZero) {
    init(44100);
    EXPECT_EQ(synth.sample_counter.load(), 0);
    for (int n = 0; n < SYNTH_CHANNELS; n++) {
        SCOPED_TRACE(n);
        EXPECT_EQ(synth.position[n], -1.0f);
        EXPECT_EQ(synth.rate[n], 0.0f);
        EXPECT_EQ(synth.tracks[n][0], CELL_END);
        EXPECT_EQ(synth.track_pos[n], -1);
        EXPECT_EQ(synth.row_pos[n], 0);
        EXPECT_EQ(synth.echo_on[n], 0);
        EXPECT_EQ(synth.pan[n], 0.5f);
        EXPECT_EQ(synth.filter_coeff[n], 0.0f);
        EXPECT_EQ(synth.filter_state[n], 0.0f);
        EXPECT_EQ(synth.volume[n], 1.0f);
        EXPECT_EQ(synth.slide[n], 0.0f);
    }
}

}  // namespace
