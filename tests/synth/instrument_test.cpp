// instrument_render: envelope, modulation, sweep, table wrap and buffer bounds.
#include "synth_fixture.h"

#include <gtest/gtest.h>
#include <math.h>

namespace {

const int INSTRUMENT = 5;
const float CANARY = 12345.0f;

struct Render {
    std::vector<float> buffer;  // `room` samples, then canaries
    int32_t room;
    float operator[](size_t i) const { return buffer[i]; }
};

// Renders into a zero-filled buffer of `room` samples (the parser's size,
// attack + decay + sustain + release + 1, when room is -1) followed by canaries.
Render render(int32_t attack, int32_t decay, int32_t sustain, int32_t release, int32_t am, int32_t sweep, int32_t wave,
              int32_t room = -1) {
    fresh_synth();
    Render r;
    r.room = room >= 0 ? room : attack + decay + sustain + release + 1;
    r.buffer.assign(r.room, 0.0f);
    r.buffer.resize(r.room + 16, CANARY);
    synth.instrument_samples[INSTRUMENT] = r.buffer.data();
    synth.instrument_length[INSTRUMENT] = r.room;
    instrument_render(attack, decay, sustain, release, am, sweep, INSTRUMENT, wave);
    synth.instrument_samples[INSTRUMENT] = nullptr;
    synth.instrument_length[INSTRUMENT] = 0;
    return r;
}

void expect_canaries_intact(const Render &r) {
    for (size_t i = r.room; i < r.buffer.size(); i++) {
        EXPECT_EQ(r.buffer[i], CANARY) << "written past the buffer at " << i;
    }
}

// The square reads -1.0 for its first 84 samples, so there each sample is
// minus the envelope level.
TEST(InstrumentRender, EnvelopeLevelsStageByStage) {
    struct Case {
        int32_t attack, decay, sustain, release;
        std::vector<float> levels;  // of the samples written; the rest of the buffer stays 0
    };
    const Case cases[] = {
        {4, 2, 3, 4, {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.75f, 0.5f, 0.5f, 0.5f, 0.5f, 0.375f, 0.25f, 0.125f}},
        // Both stages step by 1 / attack (1/3 as a float), the release by a fifth
        // of the level it starts from, each step rounded to single precision.
        {3,
         0,
         0,
         5,
         {0.0f, 0.33333334f, 0.6666667f, 1.0f, 1.0f - 0.2f, 1.0f - 0.2f - 0.2f, 1.0f - 0.2f - 0.2f - 0.2f,
          1.0f - 0.2f - 0.2f - 0.2f - 0.2f}},
        // An attack of 0 is taken as 1; the decay then falls by 1.0 a sample.
        {0, 2, 0, 1, {0.0f, 1.0f, 0.0f, -1.0f}},
        // Negative decay and sustain play nothing and change nothing.
        {2, -5, -3, 2, {0.0f, 0.5f, 1.0f, 0.5f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.attack << "," << c.decay << "," << c.sustain << "," << c.release);
        int32_t room = (int32_t)c.levels.size() + 1;
        Render r = render(c.attack, c.decay, c.sustain, c.release, 0, 0, WAVE_SQUARE, room);
        for (size_t k = 0; k < c.levels.size(); k++) {
            EXPECT_EQ(r[k], -c.levels[k]) << "sample " << k;
        }
        EXPECT_EQ(r[room - 1], 0.0f) << "the sample after the release keeps its 0";
        expect_canaries_intact(r);
    }
}

TEST(InstrumentRender, SquareOfTwoAndTwoStartsWithMinusZero) {
    Render r = render(2, 0, 0, 2, 0, 0, WAVE_SQUARE);
    EXPECT_TRUE(std::signbit(r[0]) && r[0] == 0.0f);
    EXPECT_EQ(r[1], -0.5f);
    EXPECT_EQ(r[2], -1.0f);
    EXPECT_EQ(r[3], -0.5f);
    EXPECT_EQ(r[4], 0.0f);
}

TEST(InstrumentRender, DecayLongerThanAttackInvertsTheWave) {
    // attack 2, decay 12: the level falls by 0.5 a sample to -5.0, holds it for
    // the sustain sample, then climbs back by 0.00125 a sample over 4000.
    Render r = render(2, 12, 1, 4000, 0, 0, WAVE_SQUARE);
    ASSERT_EQ(r.room, 4016);
    auto square = [](int k) { return k % 168 < 84 ? -1.0f : 1.0f; };
    const float decay_levels[] = {1.0f, 0.5f, 0.0f, -0.5f, -1.0f, -1.5f, -2.0f, -2.5f, -3.0f, -3.5f, -4.0f, -4.5f};
    for (int k = 0; k < 12; k++) {
        EXPECT_EQ(r[2 + k], decay_levels[k] * square(2 + k)) << k;
    }
    EXPECT_EQ(r[14], -5.0f * square(14));
    float level = -5.0f;
    const float step = -5.0f / 4000.0f;
    EXPECT_EQ(step, -0.00125f);
    for (int k = 15; k < 4015; k++) {
        ASSERT_EQ(r[k], level * square(k)) << "release sample " << k - 15;
        level = level - step;
    }
    EXPECT_LT(fabsf(level), 1e-3f);
    EXPECT_EQ(r[4015], 0.0f);
    expect_canaries_intact(r);
}

TEST(InstrumentRender, ModulationMultipliesInDoubleByTheSineOfTheAngle) {
    // attack 3 and decay 1 leave the level at 1 - 1/3 for the sustain, on the
    // square's -1: sample k is that level times sin(angle), the product taken
    // in double and rounded once, the angle summed in single precision.
    Render r = render(3, 1, 300, 1, 100, 0, WAVE_SQUARE);
    const float step = 0.037399914f;  // 2 pi / 168 rounded to float
    EXPECT_EQ(step, (float)(2.0 * 3.141592653589793 / 168));
    EXPECT_EQ(r[0], 0.0f);  // sin(0): the first sample is 0 whatever the envelope
    const float level = 1.0f - 0.33333334f;
    float angle = 0.0f;
    int differs_in_float = 0;
    for (int k = 0; k < 84; k++) {
        if (k >= 4) {
            ASSERT_EQ(r[k], (float)((double)-level * sin((double)angle))) << k;
            differs_in_float += r[k] != -level * (float)sin((double)angle);
        }
        angle = angle + step;
    }
    EXPECT_GT(differs_in_float, 0) << "the samples tell a double product from a float one";
    expect_canaries_intact(r);
}

// The index a phase reads: the wrap the instruments are voiced with, down to
// 100 table lengths below zero, and the floored remainder below that.
int32_t wrap(float phase, int32_t d) {
    int64_t t = (int64_t)truncf(phase);
    if (t >= -100LL * d) return (int32_t)((t + 100LL * d) % d);
    int64_t i = t % d;
    return (int32_t)(i < 0 ? i + d : i);
}

TEST(InstrumentRender, SweepMovesThePhaseAndTheIndexStaysInTheTable) {
    struct Case {
        int32_t sweep, samples;
    };
    const Case cases[] = {
        {-60, 6000},         // speed 0 after 2800 samples, then a slow walk back below zero
        {-200000, 4000},     // thousands of table lengths below zero within the buffer
        {2000000000, 3000},  // far beyond 2^31 upwards
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sweep);
        // Attack 1 (sample 0 at level 0), then level 1 for the sustain and the one release sample.
        Render r = render(1, 0, c.samples, 1, 0, c.sweep, WAVE_SAW);
        const float g = (float)((double)(float)c.sweep * 0.001 / 168);
        if (c.sweep == -60) {
            EXPECT_EQ(g, -0.000357142853f);
        }
        float phase = 0.0f, speed = 1.0f;
        for (int k = 0; k <= c.samples + 1; k++) {
            if (k >= 1) {
                ASSERT_EQ(r[k], synth.waves[WAVE_SAW][wrap(phase, 168)]) << "sample " << k << " phase " << phase;
            }
            phase = phase + speed;
            speed = speed + g;
        }
        if (c.sweep == -60) {
            EXPECT_LT(phase, 0.0f) << "the case runs back below zero";
        }
        if (c.sweep == -200000) {
            EXPECT_LT(phase, -100.0f * 168) << "the case reaches below the formula's range";
        }
        if (c.sweep > 0) {
            EXPECT_GT(phase, 4294967296.0f) << "the case reaches beyond 32-bit integers";
        }
        expect_canaries_intact(r);
    }
}

TEST(InstrumentRender, NoiseWrapsAfterOneSecond) {
    Render r = render(1, 0, 44200, 1, 0, 0, WAVE_NOISE);
    for (int k = 1; k < 44202; k += 37) {
        ASSERT_EQ(r[k], synth.waves[WAVE_NOISE][k % 44100]) << k;
    }
    EXPECT_EQ(r[44105], synth.waves[WAVE_NOISE][5]);
}

TEST(InstrumentRender, NeverWritesPastTheBuffer) {
    struct Case {
        int32_t attack, decay, sustain, release, room, written;
    };
    const Case cases[] = {
        {0, 3, 2, 0, 6, 6},      // both 0 would write 7 into the parser's 6
        {5, 5, 5, 5, 8, 8},      // a buffer shorter than the sound
        {-4, 10, 0, 1, 11, 11},  // negative attack: 10 + 1 samples into 11
        {3, 3, 3, 3, 0, 0},      // no room at all
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.attack << "," << c.decay << "," << c.sustain << "," << c.release);
        Render r = render(c.attack, c.decay, c.sustain, c.release, 0, 0, WAVE_SINE, c.room);
        expect_canaries_intact(r);
        if (c.written > 1) {
            EXPECT_NE(r[c.written - 1], 0.0f) << "the last sample that fits is written";
        }
    }
}

TEST(InstrumentRender, IgnoresUnknownInstrumentsAndWaves) {
    fresh_synth();
    float buffer[4] = {7, 7, 7, 7};
    synth.instrument_samples[3] = buffer;
    synth.instrument_length[3] = 4;
    instrument_render(1, 1, 1, 1, 0, 0, 3, 4);
    instrument_render(1, 1, 1, 1, 0, 0, 3, -1);
    instrument_render(1, 1, 1, 1, 0, 0, 30, 0);
    instrument_render(1, 1, 1, 1, 0, 0, -1, 0);
    for (float v : buffer) {
        EXPECT_EQ(v, 7.0f);
    }
    synth.instrument_samples[3] = nullptr;
    synth.instrument_length[3] = 0;
    instrument_render(1, 1, 1, 1, 0, 0, 3, 0);  // no buffer: nothing happens
}

}  // namespace
