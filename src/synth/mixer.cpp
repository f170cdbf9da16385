// The sequencer and mixer: steps every track row by row and mixes all channels
// into 16-bit stereo. Runs on the audio thread: no allocation, no lock, no
// library call beyond the fused multiply-add.
//
// Frame by frame the work is: on a frame that begins a row, the row step of
// every played track; then each played channel in turn added into the frame's
// left and right sums; then the two sums converted to samples. Between two row
// starts nothing but the channels' own values changes, so each channel is run
// over the whole stretch of frames at once, adding into per-frame sums in the
// same channel order: the same operations on the same values, in a loop that
// keeps the channel's state in registers.
#include "synth.h"

#include <cmath>

// A note's rate is its frequency / 262, in single precision: the float
// nearest 1/262 (bits 3B7A232D) times the frequency.
static const float NOTE_RATE = 0x1.f4465ap-9f;
static const double ECHO_KEEP = 0.6;   // what a ring slot keeps of the value it returns
static const double ECHO_SEND = 0.2;   // what a sounding channel with echo on feeds back
static const double VOLUME_UNIT = 0.01;
static const double SLIDE_UNIT = 0.00001;
static const double MIX_LIMIT = 3.0;          // full scale of the mix
static const double SAMPLE_SCALE = 10922.0;   // 3.0 maps to 32766, inside 16 bits
// Positions are floats: beyond 2^24 they no longer count whole samples, so no
// instrument is read past there (the parser makes none longer).
static const float LONGEST_INSTRUMENT = 16777216.0f;

enum {
    TRACK_NOT_STARTED = -1,
    TRACK_FINISHED = -2,
    MIX_CHUNK = 1024,  // frames summed at a time: the size of the sum buffers
};

// Channels 1, 2, ... up to the first track with no entries. Track 29 ends the
// scan whatever it holds, so the scan never leaves the table.
static int32_t played_channels() {
    int32_t j = 1;
    while (j < SYNTH_CHANNELS - 1 && synth.tracks[j][0] != CELL_END) j++;
    return j - 1;
}

static bool names_pattern(int32_t entry) { return entry >= 0 && entry < SYNTH_PATTERNS; }

// Moves track j to its next row and carries out that row's cell. When the
// current pattern ends, the next entry's first cell runs in the same step.
static void row_step(int32_t j) {
    int32_t entry = synth.track_pos[j];
    if (entry == TRACK_FINISHED) return;
    int32_t row = synth.row_pos[j] + 1;
    // The first step of the song consults no pattern. A pattern ends at its
    // end mark; reading stops at the last cell of its row in any case.
    bool next_entry = entry < 0 || entry >= SYNTH_CELLS || !names_pattern(synth.tracks[j][entry]) ||
                      row >= SYNTH_CELLS || synth.patterns[synth.tracks[j][entry]][row] == CELL_END;
    if (next_entry) {
        entry = entry < 0 ? 0 : entry + 1;
        if (entry < SYNTH_CELLS && synth.tracks[j][entry] == CELL_LOOP) entry = 0;
        row = 0;
        // The end mark finishes the track; so does anything else that names no
        // pattern (a "loop" with nothing before it), rather than reading it.
        if (entry >= SYNTH_CELLS || !names_pattern(synth.tracks[j][entry])) {
            synth.track_pos[j] = TRACK_FINISHED;
            synth.row_pos[j] = row;
            return;
        }
    }
    const int32_t *cells = synth.patterns[synth.tracks[j][entry]];
    int32_t cell = cells[row];
    switch (cell) {
    case CELL_EMPTY:
        break;
    case CELL_VOL:
    case CELL_SLD: {
        // The argument shares the row; the next step passes over it.
        int32_t argument = row + 1 < SYNTH_CELLS ? cells[row + 1] : 0;
        row++;
        if (cell == CELL_VOL)
            synth.volume[j] = (float)((double)argument * VOLUME_UNIT);
        else
            synth.slide[j] = (float)((double)argument * SLIDE_UNIT);
        break;
    }
    case CELL_STOP:
        synth.position[j] = -1.0f;
        break;
    case CELL_ECHO_OFF:
        synth.echo_on[j] = 0;
        break;
    case CELL_ECHO_ON:
        synth.echo_on[j] = 1;
        break;
    default:  // a note: its frequency in Hz
        synth.position[j] = 0.0f;
        synth.rate[j] = (float)cell * NOTE_RATE;
        break;
    }
    synth.track_pos[j] = entry;
    synth.row_pos[j] = row;
}

// Channel j over `count` frames from frame n, added into the frames' sums.
// FILTER: the low-pass is on; SEND: the channel feeds its echo ring.
template <bool FILTER, bool SEND>
static void mix_channel(int32_t j, uint32_t n, int32_t count, float *left, float *right) {
    float *ring = synth.echo_lines[j];
    const uint32_t ring_length = (uint32_t)synth.echo_length;
    // Frame n writes slot n mod E and reads the slot after it, which was
    // written E - 1 frames earlier.
    uint32_t write = n % ring_length;
    uint32_t read = write + 1 == ring_length ? 0 : write + 1;
    const float *samples = synth.instrument_samples[j];
    const int32_t length = synth.instrument_length[j];
    const float end = length > (int32_t)LONGEST_INSTRUMENT ? LONGEST_INSTRUMENT : (float)length;
    float position = synth.position[j];
    float rate = synth.rate[j];
    const float slide = synth.slide[j];
    float state = synth.filter_state[j];
    const float coeff = synth.filter_coeff[j];
    const float keep = 1.0f - coeff;
    const float volume = synth.volume[j];
    const float pan = synth.pan[j];
    const float other_pan = 1.0f - pan;

    for (int32_t i = 0; i < count; i++) {
        float echo = ring[read];
        float fed = (float)(ECHO_KEEP * (double)echo);
        float v = echo;
        if (position >= 0.0f) {
            v = v + samples[(int32_t)position];
            if (SEND) fed = (float)(ECHO_SEND * (double)v);
            float next = position + rate;  // the rate before this frame's slide
            rate = rate + slide;
            // Past the last sample, or run backwards below the first: silent.
            position = next < end && next >= 0.0f ? next : -1.0f;
        }
        ring[write] = fed;
        if (FILTER) v = std::fma(v, keep, state * coeff);
        state = v;
        float w = v * volume;
        left[i] = std::fma(pan, w, left[i]);
        right[i] = std::fma(other_pan, w, right[i]);
        if (++write == ring_length) write = 0;
        if (++read == ring_length) read = 0;
    }
    synth.position[j] = position;
    synth.rate[j] = rate;
    synth.filter_state[j] = state;
}

static void mix_channel(int32_t j, uint32_t n, int32_t count, float *left, float *right) {
    // Only a song the parser reported can leave a played channel without its
    // buffers: such a channel stays silent.
    if (!synth.instrument_samples[j] || !synth.echo_lines[j] || synth.instrument_length[j] < 1) return;
    bool filter = synth.filter_coeff[j] != 0.0f;
    bool send = synth.echo_on[j] != 0;
    if (filter)
        send ? mix_channel<true, true>(j, n, count, left, right) : mix_channel<true, false>(j, n, count, left, right);
    else
        send ? mix_channel<false, true>(j, n, count, left, right) : mix_channel<false, false>(j, n, count, left, right);
}

// Clamped and scaled in double precision, truncated toward zero. A NaN, which
// only a runaway filter or volume can make, is silence.
static int16_t to_sample(float x) {
    double d = x;
    if (d < -MIX_LIMIT) d = -MIX_LIMIT;
    if (d > MIX_LIMIT) d = MIX_LIMIT;
    if (d != d) d = 0.0;
    return (int16_t)(d * SAMPLE_SCALE);
}

// The device takes its samples most significant byte first.
static int16_t device_order(int16_t s) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return (int16_t)__builtin_bswap16((uint16_t)s);
#else
    return s;
#endif
}

void mix_frames(int16_t *out, int frames) {
    if (frames <= 0) return;
    uint32_t n = (uint32_t)synth.sample_counter.load(std::memory_order_relaxed);
    const int32_t row_length = synth.row_length;
    bool playable = row_length >= 1 && synth.echo_length >= 1;
    float left[MIX_CHUNK], right[MIX_CHUNK];

    for (int done = 0; done < frames;) {
        int32_t count = frames - done < MIX_CHUNK ? frames - done : MIX_CHUNK;
        int32_t channels = 0;
        if (playable) {
            channels = played_channels();
            uint32_t into_row = n % (uint32_t)row_length;
            if (into_row == 0)
                for (int32_t j = 1; j <= channels; j++) row_step(j);
            // Stop at the next row start, and at the counter's wrap so that the
            // ring slots n mod E stay in step within the stretch.
            uint32_t to_next_row = (uint32_t)row_length - into_row;
            uint64_t to_wrap = ((uint64_t)1 << 32) - n;
            if ((uint32_t)count > to_next_row) count = (int32_t)to_next_row;
            if ((uint64_t)count > to_wrap) count = (int32_t)to_wrap;
        }
        for (int32_t i = 0; i < count; i++) left[i] = right[i] = 0.0f;
        for (int32_t j = 1; j <= channels; j++) mix_channel(j, n, count, left, right);
        int16_t *frame = out + 2 * done;
        for (int32_t i = 0; i < count; i++) {
            frame[2 * i] = device_order(to_sample(left[i]));
            frame[2 * i + 1] = device_order(to_sample(right[i]));
        }
        n += (uint32_t)count;
        done += count;
    }
    synth.sample_counter.store((int32_t)n, std::memory_order_relaxed);
}
