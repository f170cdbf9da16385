#include "reference_mixer.h"

#include <cmath>

namespace {

const float R = 0x1.f4465ap-9f;  // bits 3B7A232D

void row_step(int j) {
    if (synth.track_pos[j] == TRACK_FINISHED) return;
    synth.row_pos[j] += 1;
    if (synth.track_pos[j] == TRACK_NOT_STARTED ||
        synth.patterns[synth.tracks[j][synth.track_pos[j]]][synth.row_pos[j]] == CELL_END) {
        synth.track_pos[j] += 1;
        if (synth.tracks[j][synth.track_pos[j]] == CELL_LOOP) synth.track_pos[j] = 0;
        if (synth.tracks[j][synth.track_pos[j]] == CELL_END) synth.track_pos[j] = TRACK_FINISHED;
        synth.row_pos[j] = 0;
    }
    if (synth.track_pos[j] == TRACK_FINISHED) return;
    const int32_t *pattern = synth.patterns[synth.tracks[j][synth.track_pos[j]]];
    int32_t cell = pattern[synth.row_pos[j]];
    if (cell == CELL_EMPTY) {
    } else if (cell == CELL_SLD) {
        synth.slide[j] = (float)((double)pattern[synth.row_pos[j] + 1] * 0.00001);
        synth.row_pos[j] += 1;
    } else if (cell == CELL_VOL) {
        synth.volume[j] = (float)((double)pattern[synth.row_pos[j] + 1] * 0.01);
        synth.row_pos[j] += 1;
    } else if (cell == CELL_STOP) {
        synth.position[j] = POSITION_SILENT;
    } else if (cell == CELL_ECHO_OFF) {
        synth.echo_on[j] = 0;
    } else if (cell == CELL_ECHO_ON) {
        synth.echo_on[j] = 1;
    } else {
        synth.position[j] = 0.0f;
        synth.rate[j] = (float)cell * R;
    }
}

int16_t convert(float x) {
    double d = x;
    if (d < -3.0) d = -3.0;
    if (d > 3.0) d = 3.0;
    return (int16_t)(int32_t)(d * 10922.0);
}

}  // namespace

void reference_mix(int16_t *out, int frames) {
    for (int i = 0; i < frames; i++) {
        int32_t n = synth.sample_counter.load();
        if (n % synth.row_length == 0)
            for (int j = 1; synth.tracks[j][0] != CELL_END; j++) row_step(j);
        float L = 0.0f, Rs = 0.0f;
        int32_t E = synth.echo_length;
        for (int j = 1; synth.tracks[j][0] != CELL_END; j++) {
            float e = synth.echo_lines[j][(n + 1) % E];
            synth.echo_lines[j][n % E] = (float)(0.6 * (double)e);
            float v = e;
            if (!(synth.position[j] < 0.0f)) {
                v = v + synth.instrument_samples[j][(int32_t)synth.position[j]];
                if (synth.echo_on[j]) synth.echo_lines[j][n % E] = (float)(0.2 * (double)v);
                float next = synth.position[j] + synth.rate[j];
                synth.rate[j] = synth.rate[j] + synth.slide[j];
                synth.position[j] = next;
                if (!(next < (float)synth.instrument_length[j]) || next < 0.0f) synth.position[j] = POSITION_SILENT;
            }
            float c = synth.filter_coeff[j];
            if (c != 0.0f) {
                float t = synth.filter_state[j] * c;
                v = std::fma(v, 1.0f - c, t);
            }
            synth.filter_state[j] = v;
            if (!(synth.channel_mask.load() >> j & 1)) continue;  // not heard: left out of the sums
            float w = v * synth.volume[j];
            L = std::fma(synth.pan[j], w, L);
            Rs = std::fma(1.0f - synth.pan[j], w, Rs);
        }
        out[2 * i] = convert(L);
        out[2 * i + 1] = convert(Rs);
        synth.sample_counter.store(n + 1);
    }
}
