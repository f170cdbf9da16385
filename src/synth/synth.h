// synth.h - the Orvanta music synthesizer.
//
// One global record, `synth`, holds every table and every channel's playing
// state. Start-up, on the main thread, with the audio device paused:
//
//     synth_init(44100);          // waveform tables, note table, channel defaults
//     song_parse(embedded_song);  // tempo, instruments (rendered), patterns, tracks
//
// then SDL calls audio_callback() on its own thread for every device buffer.
// The only things the renderer may touch afterwards are `synth.sample_counter`
// (read it with a relaxed load) and last_audio_buffer().
//
// Index convention: channel n plays track n with instrument n. Entries 0 to 29
// exist; channels 1, 2, ... are played up to the first track whose cell 0 is
// CELL_END, so at most channels 1 to 28 play. Entry 0 is never played.
#pragma once

#include <atomic>
#include <stdint.h>

enum {
    SYNTH_CHANNELS = 30,        // entries 0..29 of every per-channel table
    SYNTH_PATTERNS = 1000,      // patterns 0..999
    SYNTH_CELLS = 100,          // cells per pattern or track, end mark included
    AUDIO_FRAMES = 1024,        // frames per device buffer
    AUDIO_VALUES = 2 * AUDIO_FRAMES,  // interleaved samples per device buffer
};

// Cell codes held by patterns and tracks. A positive cell is a note's
// frequency in Hz; CELL_VOL and CELL_SLD are followed by an argument cell.
enum {
    CELL_EMPTY = 0,
    CELL_END = -2,
    CELL_LOOP = -3,
    CELL_ECHO_ON = -4,
    CELL_ECHO_OFF = -5,
    CELL_STOP = -6,
    CELL_VOL = -7,
    CELL_SLD = -8,
};

// Waveform numbers, as instrument lines name them.
enum { WAVE_SQUARE = 0, WAVE_SINE = 1, WAVE_SAW = 2, WAVE_NOISE = 3 };

struct SynthState {
    float *waves[4];                          // square, sine, saw: wave_period samples; noise: sample_rate
    float *instrument_samples[SYNTH_CHANNELS];  // rendered instrument n, instrument_length[n] samples
    float position[SYNTH_CHANNELS];           // read position in the instrument; negative = silent
    float rate[SYNTH_CHANNELS];               // position increment per frame
    float *echo_lines[SYNTH_CHANNELS];        // echo ring of echo_length values
    float pan[SYNTH_CHANNELS];                // left weight; right gets 1 - pan
    float filter_state[SYNTH_CHANNELS];       // one-pole low-pass memory
    float filter_coeff[SYNTH_CHANNELS];       // 0 = filter off
    float volume[SYNTH_CHANNELS];
    float slide[SYNTH_CHANNELS];              // added to rate every sounding frame
    int32_t sample_rate;
    int32_t wave_period;                      // sample_rate / 262: 168 at 44100
    int32_t row_length;                       // frames per pattern row
    int32_t tracks[SYNTH_CHANNELS][SYNTH_CELLS];
    int32_t patterns[SYNTH_PATTERNS][SYNTH_CELLS];
    int32_t track_pos[SYNTH_CHANNELS];        // current track cell; -1 not started, -2 finished
    int32_t row_pos[SYNTH_CHANNELS];          // current pattern cell
    int32_t instrument_length[SYNTH_CHANNELS];
    int32_t echo_length;                      // 3 * row_length
    char *song_text;                          // the text being parsed
    int8_t echo_on[SYNTH_CHANNELS];
    // Stereo frames produced since start-up. Written only by the mixer, read by
    // the renderer from another thread: relaxed atomic loads and stores.
    std::atomic<int32_t> sample_counter;
};

extern SynthState synth;

// The 77 words a pattern cell may hold ("c1".."b6", then "echo1", "echo0",
// "stop", "vol", "sld"), ended by the sentinel "0", and their cell codes.
// Octaves 1 to 5 of note_values are 0 until synth_init completes them.
enum { NOTE_WORDS = 77 };
extern const char *const note_names[NOTE_WORDS + 1];
extern int32_t note_values[NOTE_WORDS];

// The song the demo plays: writable, NUL-terminated, good for one parse.
extern char embedded_song[];

// Sets sample_rate (at least 262), wave_period and sample_counter, completes
// note_values, builds the four waveform tables and gives all 30 channel
// entries their silent defaults. Called once, before song_parse.
void synth_init(int32_t sample_rate);

// ---- song text (song_parse.cpp) ----

// Reads a song text into tempo, instruments, patterns and tracks, rendering
// every instrument. Changes the text in place. Text that breaks the format is
// never fatal: the offending piece is skipped or clamped so that playback stays
// inside every table, and each such place is recorded in song_problems.
// Returns the number of problems found: 0 for a well-formed song.
int song_parse(char *text);

// Removes every carriage return and space from the text, in place.
void strip_blanks(char *text);

// What the last song_parse found wrong, in line order. `line` counts the
// text's lines from 1 as a text editor does; `message` is a constant string.
// song_problem_count may exceed SONG_MAX_PROBLEMS; only the first are kept.
enum { SONG_MAX_PROBLEMS = 256 };
struct SongProblem {
    int32_t line;
    const char *message;
};
extern SongProblem song_problems[SONG_MAX_PROBLEMS];
extern int32_t song_problem_count;

// ---- instruments (instrument.cpp) ----

// Renders one sounding of instrument `instrument` from waveform `wave` into
// instrument_samples[instrument], shaped by the four-stage envelope, with
// optional amplitude modulation (`am`) and pitch sweep (`sweep`). Never writes
// past instrument_length[instrument].
void instrument_render(int32_t attack, int32_t decay, int32_t sustain, int32_t release,
                       int32_t am, int32_t sweep, int32_t instrument, int32_t wave);

// ---- sequencer and mixer (mixer.cpp) ----

// SDL 1.2's audio callback: mixes len / 4 stereo frames into `stream` as
// big-endian signed 16-bit samples, then publishes a host-order copy of the
// buffer for the renderer. Allocates nothing, locks nothing, waits for nothing.
void audio_callback(void *userdata, uint8_t *stream, int len);

// Steps the song row by row and mixes `frames` stereo frames into `out`
// (2 * frames values, big-endian), adding one to sample_counter per frame.
// Rows begin on exact frames however the frames are split into calls.
void mix_frames(int16_t *out, int frames);

// The renderer's view of the sound: the latest complete buffer published by
// audio_callback, AUDIO_VALUES interleaved samples (left first) in host byte
// order, or null before the first callback. Main thread only; the values stay
// unchanged until the next call, whatever the audio thread does meanwhile.
const int16_t *last_audio_buffer();
