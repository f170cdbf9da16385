// Instrument rendering: each instrument is rendered once, at start-up, into
// its sample buffer, so that playback only reads finished samples.
#include "synth.h"

#include <math.h>

static const double PI = 3.141592653589793;

// Where a phase falls in a table of d samples. For every phase from -100 d up
// this equals (trunc(phase) + 100 d) mod d, the wrap the instruments are
// voiced with; the floored remainder used here gives the same index there and
// keeps any deeper (or far larger) phase inside the table as well.
static int32_t table_index(float phase, int32_t d) {
    int64_t index;
    if (phase >= -2147483648.0f && phase < 2147483648.0f) {
        index = (int64_t)(int32_t)phase % d;
    } else if (isfinite(phase)) {
        index = (int64_t)fmod((double)phase, (double)d);  // a float this large is whole: exact
    } else {
        return 0;
    }
    return (int32_t)(index < 0 ? index + d : index);
}

struct Voice {
    const float *table;
    int32_t table_length;
    float *out;
    int32_t room;     // samples the buffer holds
    int32_t written;  // samples written so far
    float level, phase, speed, angle;
    bool modulated;
    float modulation_step, sweep_step;
};

// Plays `count` samples of one envelope stage, lowering the level by `fall`
// after each (a negative fall raises it; 0 keeps it exactly). Stops at the
// end of the buffer; returns false once it is full.
static bool render_stage(Voice *v, int32_t count, float fall) {
    for (int32_t i = 0; i < count; i++) {
        if (v->written >= v->room) return false;
        float sample = v->level * v->table[table_index(v->phase, v->table_length)];
        if (v->modulated) sample = (float)((double)sample * sin((double)v->angle));
        v->out[v->written++] = sample;
        v->phase = v->phase + v->speed;
        v->level = v->level - fall;
        v->speed = v->speed + v->sweep_step;
        v->angle = v->angle + v->modulation_step;
    }
    return true;
}

void instrument_render(int32_t attack, int32_t decay, int32_t sustain, int32_t release, int32_t am, int32_t sweep,
                       int32_t instrument, int32_t wave) {
    if (instrument < 0 || instrument >= SYNTH_CHANNELS || wave < 0 || wave >= WAVE_COUNT) return;
    if (!synth.instrument_samples[instrument] || !synth.waves[wave] || synth.wave_period < 1) return;
    if (attack == 0) attack = 1;
    if (release == 0) release = 1;

    Voice v = {};
    v.table = synth.waves[wave];
    v.table_length = wave_table_length(&synth, wave);
    v.out = synth.instrument_samples[instrument];
    v.room = synth.instrument_length[instrument];
    v.speed = 1.0f;
    // Both steps are measured per wave_period samples, the noise included, so
    // that am and sweep mean the same for every wave.
    v.modulated = am != 0;
    if (v.modulated) v.modulation_step = (float)((double)am * 0.01 * 2.0 * PI / synth.wave_period);
    v.sweep_step = (float)((double)(float)sweep * 0.001 / synth.wave_period);
    float step = (float)(1.0 / attack);

    // The decay falls by the attack's step, not by 1 / decay: a decay longer
    // than the attack takes the level below zero, which inverts the wave.
    if (!render_stage(&v, attack, -step)) return;
    if (!render_stage(&v, decay, step)) return;
    if (!render_stage(&v, sustain, 0.0f)) return;
    float release_step = v.level / (float)release;
    render_stage(&v, release, release_step);
}
