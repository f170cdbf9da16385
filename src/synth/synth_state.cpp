// The synthesizer's global record and its start-up.
#include "synth.h"

#include <math.h>
#include <stdlib.h>

SynthState synth;

static const double PI = 3.141592653589793;

void complete_note_values() {
    // Octave 5 from octave 6, then 4 from 5 and so on: truncating each
    // halving in turn is what gives c1 = 32 rather than 1047 / 32 = 32.7.
    for (int octave = 5; octave >= 1; octave--)
        for (int k = 0; k < 12; k++) {
            int i = (octave - 1) * 12 + k;
            note_values[i] = note_values[i + 12] / 2;
        }
}

static void build_waves() {
    // A second start-up (the tools and tests make several) replaces the
    // tables; instruments rendered from the old ones keep their samples.
    for (int w = 0; w < WAVE_COUNT; w++) {
        free(synth.waves[w]);
        synth.waves[w] = (float *)malloc(sizeof(float) * (size_t)wave_table_length(&synth, w));
    }
    int32_t period = synth.wave_period;
    for (int w = 0; w < WAVE_COUNT; w++) {
        // A table that could not be had stays null: instrument_render leaves
        // an instrument of that waveform silent.
        float *table = synth.waves[w];
        if (!table) continue;
        switch ((Wave)w) {
        case WAVE_SQUARE:
            for (int32_t j = 0; j < period; j++) table[j] = j < period / 2 ? -1.0f : 1.0f;
            break;
        case WAVE_SINE:
            for (int32_t j = 0; j < period; j++) table[j] = (float)sin(2 * j * PI / period);
            break;
        case WAVE_SAW:
            for (int32_t j = 0; j < period; j++) table[j] = (float)(fmod(2.0 * j / period + 1.0, 2.0) - 1.0);
            break;
        case WAVE_NOISE:
            // One second, from rand() as the C library starts it: srand(1) is
            // the state a program that never seeds finds, so the table (and
            // with it every noise instrument) is the same on every run and
            // every start, however much a tool has drawn from rand() before.
            srand(1);
            for (int32_t j = 0; j < synth.sample_rate; j++) table[j] = (float)(rand() % 2000 - 1000) * 0.001f;
            break;
        case WAVE_COUNT: break;
        }
    }
}

void synth_init(int32_t sample_rate) {
    synth.sample_rate = sample_rate;
    synth.wave_period = sample_rate / SYNTH_BASE_PITCH;
    synth.sample_counter.store(0, std::memory_order_relaxed);
    synth.channel_mask.store(~0u, std::memory_order_relaxed);
    complete_note_values();
    build_waves();
    for (int n = 0; n < SYNTH_CHANNELS; n++) {
        synth.position[n] = POSITION_SILENT;
        synth.rate[n] = 0.0f;
        synth.tracks[n][0] = CELL_END;
        synth.track_pos[n] = TRACK_NOT_STARTED;
        synth.echo_on[n] = 0;
        synth.pan[n] = 0.5f;
        synth.filter_coeff[n] = 0.0f;
        synth.volume[n] = 1.0f;
        synth.filter_state[n] = 0.0f;
        synth.slide[n] = 0.0f;
    }
}

int synth_start_song(char *text, int32_t sample_rate) {
    synth_init(sample_rate);
    return song_parse(text);
}
