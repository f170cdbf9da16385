// The sequencer and mixer: steps every track row by row and mixes all channels
// into 16-bit stereo. Runs on the audio thread: no allocation, no lock, no
// library call beyond the fused multiply-add. Below it, the copies of its
// moving state that a player takes and puts back between its calls.
//
// Frame by frame the work is: on a frame that begins a row, the row step of
// every played track; then each played channel in turn added into the frame's
// left and right sums; then the two sums converted to samples. Between two row
// starts nothing but the channels' own values changes, so the frames up to the
// next row start are mixed as one stretch, channel by channel, each channel
// added into the per-frame sums in the same order as frame by frame: the same
// operations on the same values, arranged so that they run fast (see "the
// channels over one stretch of frames" below).
#include "big_endian.h"
#include "synth.h"

#include <cmath>
#include <stdlib.h>
#include <string.h>
#if defined(__x86_64__)
#include <cpuid.h>
#endif

// A note's rate is its frequency / 262, in single precision: the float
// nearest 1/262 (bits 3B7A232D) times the frequency.
static const float NOTE_RATE = 0x1.f4465ap-9f;
static const double ECHO_KEEP = 0.6;  // what a ring slot keeps of the value it returns
static const double ECHO_SEND = 0.2;  // what a sounding channel with echo on feeds back
static const double VOLUME_UNIT = 0.01;
static const double SLIDE_UNIT = 0.00001;
static const double MIX_LIMIT = 3.0;         // full scale of the mix
static const double SAMPLE_SCALE = 10922.0;  // 3.0 maps to 32766, inside 16 bits
// Positions are floats: beyond 2^24 they no longer count whole samples, so no
// instrument is read past there (the parser makes none longer).
static const float LONGEST_INSTRUMENT = (float)SYNTH_MAX_INSTRUMENT_SAMPLES;
static_assert(SYNTH_MAX_INSTRUMENT_SAMPLES <= 1 << 24, "a float position counts every sample of an instrument");

enum {
    MIX_CHUNK = 256,  // frames mixed at a time: the size of the scratch buffers
};

static bool names_pattern(int32_t entry) { return entry >= 0 && entry < SYNTH_PATTERNS; }

// Moves track j to its next row and carries out that row's cell. When the
// current pattern ends, the next entry's first cell runs in the same step.
static void row_step(int32_t j) {
    int32_t entry = synth.track_pos[j];
    if (entry == TRACK_FINISHED) return;
    int32_t row = synth.row_pos[j] + 1;
    // The first step of the song (TRACK_NOT_STARTED, or any other negative
    // track_pos) consults no pattern. A pattern ends at its end mark; reading stops at the last
    // cell of its row in any case.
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
    case CELL_EMPTY: break;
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
    case CELL_STOP: synth.position[j] = POSITION_SILENT; break;
    case CELL_ECHO_OFF: synth.echo_on[j] = 0; break;
    case CELL_ECHO_ON: synth.echo_on[j] = 1; break;
    default:  // a note: its frequency in Hz
        synth.position[j] = 0.0f;
        synth.rate[j] = (float)cell * NOTE_RATE;
        break;
    }
    synth.track_pos[j] = entry;
    synth.row_pos[j] = row;
}

// ---- the channels over one stretch of frames ----
//
// Within a stretch a channel's position runs on by itself: it depends on
// nothing but its rate and slide, and once it falls silent it stays silent
// until the next row step, so the frames a channel sounds are a prefix of the
// stretch. The mixing is therefore done in two passes, each the same
// arithmetic as the frame-by-frame reading:
//   1. fetch: every sounding channel's position runs through the stretch and
//      the instrument sample of each sounding frame is collected. The
//      positions form one dependent chain of additions per channel, so the
//      channels are advanced in groups of four, whose chains overlap.
//   2. mix: per channel, echo ring, filter, volume and pan over the whole
//      stretch, in loops the compiler turns into vector code, the channels
//      added into the per-frame sums in ascending order.

static float fetched[SYNTH_CHANNELS][MIX_CHUNK];  // instrument sample of each sounding frame
static int32_t sounding[SYNTH_CHANNELS];          // frames of the stretch the channel sounds

static bool has_buffers(int32_t j) {
    return synth.instrument_samples[j] && synth.echo_lines[j] && synth.instrument_length[j] >= 1;
}

// The position of a sounding channel runs below the instrument's end (as a
// float) and not below 0; positions beyond 2^24 would no longer count samples.
static float instrument_end(int32_t j) {
    int32_t length = synth.instrument_length[j];
    return length > SYNTH_MAX_INSTRUMENT_SAMPLES ? LONGEST_INSTRUMENT : (float)length;
}

struct Fetch {
    int32_t channel;
    const float *samples;
    float *out;
    float end, position, rate, slide;
};

// Advances the K channels of `group` from frame `from` while all of them
// sound; returns the frame after the one at which the first fell silent, or
// `count`. Each channel's position, rate and sounding count are kept up to date.
// GCC at -O3 unrolls this loop over the group's channels: the whole mixer
// runs a third faster than at -O2, for a few hundred bytes of code.
#if defined(__GNUC__) && !defined(__clang__)
#define GATHER_SPEED __attribute__((optimize("O3")))
#else
#define GATHER_SPEED
#endif

template <int K>
GATHER_SPEED static int32_t fetch_group(Fetch *group, int32_t from, int32_t count) {
    Fetch f[(size_t)K];  // a bound of type int draws a sign warning from GCC
    for (int k = 0; k < K; k++) f[k] = group[k];
    int32_t i = from;
    bool all_sound = true;
    while (all_sound && i < count) {
        for (int k = 0; k < K; k++) {
            f[k].out[i] = f[k].samples[(int32_t)f[k].position];
            float next = f[k].position + f[k].rate;  // the rate before this frame's slide
            f[k].rate = f[k].rate + f[k].slide;
            f[k].position = next;
            all_sound &= next < f[k].end && next >= 0.0f;
        }
        i++;
    }
    for (int k = 0; k < K; k++) {
        // Past the last sample, or run backwards below the first: silent.
        if (!(f[k].position < f[k].end && f[k].position >= 0.0f)) f[k].position = POSITION_SILENT;
        group[k] = f[k];
        sounding[f[k].channel] = i;
    }
    return i;
}

static void fetch_channels(int32_t channels, int32_t count) {
    Fetch group[4];
    int32_t size = 0;
    for (int32_t j = 1; j <= channels + 1; j++) {
        if (j <= channels) {
            sounding[j] = 0;
            if (!has_buffers(j) || !(synth.position[j] >= 0.0f)) continue;
            if (!(synth.position[j] < instrument_end(j))) {  // only ever set from outside: no sample there
                synth.position[j] = POSITION_SILENT;
                continue;
            }
            group[size++] = {j,
                             synth.instrument_samples[j],
                             fetched[j],
                             instrument_end(j),
                             synth.position[j],
                             synth.rate[j],
                             synth.slide[j]};
            if (size < 4) continue;
        }
        // Run the group; whenever a channel falls silent, go on with the rest.
        for (int32_t i = 0; size > 0;) {
            switch (size) {
            case 4: i = fetch_group<4>(group, i, count); break;
            case 3: i = fetch_group<3>(group, i, count); break;
            case 2: i = fetch_group<2>(group, i, count); break;
            default: i = fetch_group<1>(group, i, count); break;
            }
            int32_t kept = 0;
            for (int32_t k = 0; k < size; k++) {
                synth.position[group[k].channel] = group[k].position;
                synth.rate[group[k].channel] = group[k].rate;
                if (group[k].position >= 0.0f && i < count) group[kept++] = group[k];
            }
            size = kept;
        }
    }
}

// Scratch of the mix pass: one channel's ring values and channel values.
static float echoes[MIX_CHUNK];
static float values[MIX_CHUNK];

// Frames [from, to) of one channel's echo ring: each returns the value stored
// E - 1 frames ago (read from `ring_in`) and is replaced (in `ring_out`, the
// slot before) by what it keeps or by the channel's send; `values` gets the
// channel's value, ring plus instrument sample while it sounds.
__attribute__((always_inline)) static inline void echo_span(const float *ring_in, float *__restrict ring_out,
                                                            const float *__restrict samples, bool sounds, bool send,
                                                            int32_t from, int32_t to) {
    float *__restrict e = echoes + from;
    float *__restrict v = values + from;
    int32_t n = to - from;
    // The ring is read whole before it is written: the slots overlap by one.
    for (int32_t i = 0; i < n; i++) e[i] = ring_in[i];
    if (!sounds) {
        for (int32_t i = 0; i < n; i++) {
            ring_out[i] = (float)(ECHO_KEEP * (double)e[i]);
            v[i] = e[i];
        }
    } else if (send) {
        for (int32_t i = 0; i < n; i++) {
            v[i] = e[i] + samples[from + i];
            ring_out[i] = (float)(ECHO_SEND * (double)v[i]);
        }
    } else {
        for (int32_t i = 0; i < n; i++) {
            v[i] = e[i] + samples[from + i];
            ring_out[i] = (float)(ECHO_KEEP * (double)e[i]);
        }
    }
}

__attribute__((always_inline)) static inline void mix_channel_body(int32_t j, uint32_t n, int32_t count, bool heard,
                                                                   float *left, float *right) {
    // Only a song the parser reported can leave a played channel without its
    // buffers: such a channel stays silent.
    if (!has_buffers(j)) return;
    float *ring = synth.echo_lines[j];
    const int32_t ring_length = synth.echo_length;
    // Frame n writes slot n mod E and reads the slot after it, which was
    // written E - 1 frames earlier. Cut the stretch where either index wraps
    // and where the channel falls silent.
    int32_t write = (int32_t)(n % (uint32_t)ring_length);
    int32_t read = write + 1 == ring_length ? 0 : write + 1;
    const bool send = synth.echo_on[j] != 0;
    const int32_t sounds = sounding[j];
    for (int32_t from = 0; from < count;) {
        int32_t to = count;
        if (from < sounds && sounds < to) to = sounds;
        if (ring_length - read < to - from) to = from + (ring_length - read);
        if (ring_length - write < to - from) to = from + (ring_length - write);
        echo_span(ring + read, ring + write, fetched[j], from < sounds, send, from, to);
        read += to - from;
        write += to - from;
        if (read == ring_length) read = 0;
        if (write == ring_length) write = 0;
        from = to;
    }

    const float coeff = synth.filter_coeff[j];
    if (coeff != 0.0f) {
        const float keep = 1.0f - coeff;
        float state = synth.filter_state[j];
        for (int32_t i = 0; i < count; i++) values[i] = state = std::fma(values[i], keep, state * coeff);
    }
    synth.filter_state[j] = values[count - 1];
    if (!heard) return;  // left out of the sum; its echo and filter ran on above

    const float volume = synth.volume[j];
    const float pan = synth.pan[j];
    const float other_pan = 1.0f - pan;
    float *__restrict l = left;
    float *__restrict r = right;
    for (int32_t i = 0; i < count; i++) {
        float w = values[i] * volume;
        l[i] = std::fma(pan, w, l[i]);
        r[i] = std::fma(other_pan, w, r[i]);
    }
}

// The body is built twice on x86-64: processors with AVX2 and a fused
// multiply-add instruction run the copy that uses them, others the copy that
// calls the C library's fmaf. Every operation is the same scalar operation
// lane by lane and each multiply-add is rounded once either way, so both give
// the same samples. The choice is made once, before main, rather than by the
// loader (an ifunc resolver runs before the sanitizers' runtimes are ready).
#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) static void mix_channel_vector(int32_t j, uint32_t n, int32_t count, bool heard,
                                                                   float *left, float *right) {
    mix_channel_body(j, n, count, heard, left, right);
}

// Asked of the processor directly: the compiler's own feature probe would
// bring several kilobytes of its runtime into the demo.
static bool has_vector_unit() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    if (!(c & bit_FMA) || !(c & bit_AVX) || !(c & bit_OSXSAVE)) return false;
    unsigned xcr0, xcr0_high;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
    if ((xcr0 & 6) != 6) return false;  // the system saves the wide registers
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
}
// ORVANTA_SCALAR_MIX in the environment takes the other copy anyway, so that
// tests on a machine with the vector unit check both.
static const bool VECTOR_UNIT = has_vector_unit() && !getenv("ORVANTA_SCALAR_MIX");
#endif

static void mix_channel(int32_t j, uint32_t n, int32_t count, bool heard, float *left, float *right) {
#if defined(__x86_64__)
    if (VECTOR_UNIT) return mix_channel_vector(j, n, count, heard, left, right);
#endif
    mix_channel_body(j, n, count, heard, left, right);
}

// Clamped and scaled in double precision, truncated toward zero. A NaN, which
// only a runaway filter or volume can make, is silence.
static int16_t to_sample(float x) {
    double d = (double)x;
    if (d < -MIX_LIMIT) d = -MIX_LIMIT;
    if (d > MIX_LIMIT) d = MIX_LIMIT;
    if (d != d) d = 0.0;
    return (int16_t)(d * SAMPLE_SCALE);
}

void mix_frames(int16_t *out, int frames) {
    if (frames <= 0) return;
    uint32_t n = (uint32_t)synth.sample_counter.load(std::memory_order_relaxed);
    const int32_t row_length = synth.row_length;
    bool playable = row_length >= 1 && synth.echo_length >= 1;
    const uint32_t heard = synth.channel_mask.load(std::memory_order_relaxed);
    float left[MIX_CHUNK], right[MIX_CHUNK];

    for (int done = 0; done < frames;) {
        int32_t count = frames - done < MIX_CHUNK ? frames - done : MIX_CHUNK;
        int32_t channels = 0;
        if (playable) {
            channels = song_channels(&synth);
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
        fetch_channels(channels, count);
        for (int32_t j = 1; j <= channels; j++) mix_channel(j, n, count, (heard >> j) & 1, left, right);
        int16_t *frame = out + 2 * done;
        for (int32_t i = 0; i < count; i++) {
            frame[2 * i] = big_endian(to_sample(left[i]));
            frame[2 * i + 1] = big_endian(to_sample(right[i]));
        }
        n += (uint32_t)count;
        done += count;
    }
    synth.sample_counter.store((int32_t)n, std::memory_order_relaxed);
}

// Every table of MixerMoment beside its playing one, one list for taking and
// for putting back, so that the two cannot come to differ.
static void copy_moving_tables(MixerMoment *moment, bool take) {
    const struct {
        void *playing, *kept;
        size_t size;
    } tables[] = {
        {synth.position, moment->position, sizeof synth.position},
        {synth.rate, moment->rate, sizeof synth.rate},
        {synth.filter_state, moment->filter_state, sizeof synth.filter_state},
        {synth.volume, moment->volume, sizeof synth.volume},
        {synth.slide, moment->slide, sizeof synth.slide},
        {synth.track_pos, moment->track_pos, sizeof synth.track_pos},
        {synth.row_pos, moment->row_pos, sizeof synth.row_pos},
        {synth.echo_on, moment->echo_on, sizeof synth.echo_on},
    };
    for (const auto &table : tables) {
        if (take)
            memcpy(table.kept, table.playing, table.size);
        else
            memcpy(table.playing, table.kept, table.size);
    }
    if (synth.echo_length <= 0 || (!take && moment->echo_length != synth.echo_length)) return;
    size_t bytes = (size_t)synth.echo_length * sizeof(float);
    for (int32_t j = 0; j < SYNTH_CHANNELS; j++) {
        if (!moment->echo_lines[j] || !synth.echo_lines[j]) continue;
        if (take)
            memcpy(moment->echo_lines[j], synth.echo_lines[j], bytes);
        else
            memcpy(synth.echo_lines[j], moment->echo_lines[j], bytes);
    }
}

void mixer_moment_take(MixerMoment *moment) {
    moment->echo_length = synth.echo_length;
    copy_moving_tables(moment, true);
    moment->frames_mixed = synth.sample_counter.load(std::memory_order_relaxed);
}

void mixer_moment_restore(const MixerMoment *moment) {
    // Read only: the list is shared with taking.
    copy_moving_tables(const_cast<MixerMoment *>(moment), false);
    synth.sample_counter.store(moment->frames_mixed, std::memory_order_relaxed);
}
