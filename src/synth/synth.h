// synth.h - the Orvanta music synthesizer.
//
// One global record, `synth`, holds every table and every channel's playing
// state. Start-up, on the main thread, with the audio device paused:
//
//     synth_init(AUDIO_SAMPLE_RATE);  // waveform tables, note table, channel defaults
//     song_parse(embedded_song);      // tempo, instruments (rendered), patterns, tracks
//
// then SDL calls audio_callback() on its own thread for every device buffer.
// The renderer, on the main thread, crosses to the audio thread through two
// calls only: synth_frames_mixed() and last_audio_buffer(); a player may also
// store into `synth.channel_mask`. Only the mixer writes sample_counter. A
// tool checks a song with song_check, into a record of its own, whatever
// `synth` is playing meanwhile.
//
// Words used here and in the code:
//   audio frame  one stereo pair of samples, left then right: AUDIO_SAMPLE_RATE
//                of them a second. sample_counter counts them; "frames" in
//                this module always means audio frames.
//   sample       one value: a 16-bit half of an audio frame, or one float of
//                a waveform table or a rendered instrument.
//   device buffer  AUDIO_FRAMES audio frames (AUDIO_VALUES samples), what SDL
//                asks the callback for at a time.
//   row          the song's step: row_length audio frames; at a row's first
//                frame every played track moves on by one cell.
//   cell         one int32 of a pattern or a track: a note's frequency, a
//                CELL_* code, an argument of "vol" or "sld", or (in a track)
//                a pattern number.
//   pattern      up to SYNTH_CELLS cells, one per row, ended by CELL_END.
//   track        the patterns a channel plays, in order; each of its cells is
//                an entry (track_pos is the current one).
//   channel n    plays track n with instrument n: one index into every
//                per-channel table, also called entry n. Entries 0 to 29
//                exist; channels 1, 2, ... are played up to the first track
//                whose cell 0 is CELL_END, so at most channels 1 to 28 play.
//                Entry 0 is never played.
//
// Memory: every buffer is allocated once, at start-up (synth_init,
// song_parse), and every allocation is checked. A table that cannot be had
// stays null and whatever needs it is silent: an instrument rendered without
// its waveform keeps its zeros, a channel without its buffers is not mixed.
// song_parse reports each such channel; nothing is allocated after that.
#pragma once

#include <atomic>
#include <stdarg.h>
#include <stdint.h>

enum {
    SYNTH_CHANNELS = 30,                    // entries 0..29 of every per-channel table
    SYNTH_PATTERNS = 1000,                  // patterns 0..999
    SYNTH_CELLS = 100,                      // cells per pattern or track, end mark included
    SYNTH_LAST_TRACK = SYNTH_CHANNELS - 2,  // tracks 1 to 28 can play; 29 stays empty to end the scan
    AUDIO_SAMPLE_RATE = 44100,              // the demo's output rate, frames per second
    AUDIO_FRAMES = 1024,                    // frames per device buffer
    AUDIO_VALUES = 2 * AUDIO_FRAMES,        // interleaved samples per device buffer
    // The longest instrument the parser builds. A float position counts whole
    // samples exactly only up to 2^24, so samples beyond it could not be played
    // in order; it is also what keeps every position below the buffer's end.
    SYNTH_MAX_INSTRUMENT_SAMPLES = 1 << 24,
    // The pitch every note rate is measured against (a note's rate is its
    // frequency / 262): one cycle of a waveform table, and an instrument as
    // rendered, sound at it.
    SYNTH_BASE_PITCH = 262,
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

// The waveforms: their numbers, in order from 0, and the names instrument
// lines give them. A new one is a row here and its table in build_waves
// (synth_state.cpp), whose switch the compiler holds to this list.
#define SYNTH_WAVES(WAVE)       \
    WAVE(WAVE_SQUARE, "kantti") \
    WAVE(WAVE_SINE, "sini")     \
    WAVE(WAVE_SAW, "saha")      \
    WAVE(WAVE_NOISE, "kohina")
#define SYNTH_WAVE_NUMBER(number, name) number,
#define SYNTH_WAVE_NAME(number, name) name,
enum Wave { SYNTH_WAVES(SYNTH_WAVE_NUMBER) WAVE_COUNT };
inline const char *const wave_names[WAVE_COUNT] = {SYNTH_WAVES(SYNTH_WAVE_NAME)};
#undef SYNTH_WAVE_NUMBER
#undef SYNTH_WAVE_NAME

// The fields of an instrument line, in order: the first six are required,
// the parser reads no more than nine.
enum {
    FIELD_WAVE,
    FIELD_ATTACK,  // then decay, sustain and release: the envelope's stages
    FIELD_DECAY,
    FIELD_SUSTAIN,
    FIELD_RELEASE,
    FIELD_AM,
    FIELD_SWEEP,
    FIELD_PAN,
    FIELD_FILTER,
    INSTRUMENT_FIELDS,
    INSTRUMENT_REQUIRED_FIELDS = FIELD_SWEEP,
};

// track_pos of a track that has no current entry; from its first row step on
// it holds the index of the entry it plays.
enum {
    TRACK_NOT_STARTED = -1,  // until the song's first row
    TRACK_FINISHED = -2,     // past its last entry: no more cells are carried out
};

// position of a silent channel: synth_init, "stop" and the end of the
// instrument set it; a note sets 0. Any negative position is silent.
const float POSITION_SILENT = -1.0f;

struct SynthState {
    float *waves[WAVE_COUNT];                   // wave_table_length samples each
    float *instrument_samples[SYNTH_CHANNELS];  // rendered instrument n, instrument_length[n] samples
    float position[SYNTH_CHANNELS];             // read position in the instrument; negative: silent
    float rate[SYNTH_CHANNELS];                 // position increment per frame
    float *echo_lines[SYNTH_CHANNELS];          // echo ring of echo_length values
    float pan[SYNTH_CHANNELS];                  // left weight; right gets 1 - pan
    float filter_state[SYNTH_CHANNELS];         // one-pole low-pass memory
    float filter_coeff[SYNTH_CHANNELS];         // 0 = filter off
    float volume[SYNTH_CHANNELS];
    float slide[SYNTH_CHANNELS];  // added to rate every sounding frame
    int32_t sample_rate;
    int32_t wave_period;  // sample_rate / 262: 168 at AUDIO_SAMPLE_RATE
    int32_t row_length;   // frames per pattern row
    int32_t tracks[SYNTH_CHANNELS][SYNTH_CELLS];
    int32_t patterns[SYNTH_PATTERNS][SYNTH_CELLS];
    int32_t track_pos[SYNTH_CHANNELS];  // current entry, or TRACK_NOT_STARTED / TRACK_FINISHED
    int32_t row_pos[SYNTH_CHANNELS];    // current pattern cell
    int32_t instrument_length[SYNTH_CHANNELS];
    int32_t echo_length;  // 3 * row_length
    int8_t echo_on[SYNTH_CHANNELS];
    // Audio frames produced since start-up. Written only by the mixer; other
    // threads read it with synth_frames_mixed(). Relaxed loads and stores.
    std::atomic<int32_t> sample_counter;
    // Bit j set: channel j is added into the output. A channel left out still
    // runs its echo and filter, so hearing it again later, or hearing only a
    // few channels, changes nothing in how the others sound. All set by
    // synth_init; a player may change it while the audio thread mixes (the
    // mixer reads it once per call).
    std::atomic<uint32_t> channel_mask;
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
// entries their silent defaults. Called before song_parse; every call gives
// the same tables, the noise included (it seeds rand() as the C library
// starts it).
void synth_init(int32_t sample_rate);

// A song started afresh, as the demo starts its own: synth_init, then
// song_parse of `text` (changed in place; nothing points into it after).
// Returns song_parse's count of problems. The way every player starts a song.
int synth_start_song(char *text, int32_t sample_rate = AUDIO_SAMPLE_RATE);

// Octaves 1 to 5 of note_values, each halved from the octave above; doing it
// again changes nothing. synth_init and song_check do it.
void complete_note_values();

// A waveform table's length: noise holds one second, every other wave one
// cycle at SYNTH_BASE_PITCH.
inline int32_t wave_table_length(const SynthState *state, int32_t wave) {
    return wave == WAVE_NOISE ? state->sample_rate : state->wave_period;
}

// The channels a song record plays: 1 to this number, up to the first track
// without entries. Track 29 ends the scan whatever it holds, so the scan
// never leaves the table. The mixer, the parser and the tools count them
// this one way; inline, as the mixer counts them for every stretch it mixes.
inline int32_t song_channels(const SynthState *song) {
    int32_t j = 1;
    while (j <= SYNTH_LAST_TRACK && song->tracks[j][0] != CELL_END) j++;
    return j - 1;
}

// ---- song text (song_parse.cpp) ----

// Reads a song text into tempo, instruments, patterns and tracks, rendering
// every instrument. Changes the text in place. A parse starts from an empty
// song: what an earlier parse built (patterns, tracks, instruments, pan and
// filter) is cleared and its buffers freed first; the channels' playing state
// is synth_init's and is left alone.
//
// Text that breaks the format is never fatal. The offending piece is skipped,
// clamped or filled in so that playback stays inside every table, and each
// such place is recorded in song_problems:
//   - a line past the 1000th, a tempo line without a usable value (below 3,
//     or so fast that a row would be empty), an instrument line with fewer than
//     six fields, a key number outside its table: the line is skipped;
//   - a number that does not fit 32 bits: the nearest 32-bit value;
//   - a negative stage length: 0; attack and release both 0: the last sample
//     does not fit the buffer and is dropped; an instrument longer than
//     `longest` samples: cut off there; no memory for it: the channel is silent;
//   - "vol" or "sld" without an argument: an empty row; more than 99 cells in
//     a pattern or track line: the rest of the line is dropped;
//   - a track entry that names no pattern 0..999, or "loop" as a track's first
//     entry: the entry is dropped; a line for track 29: skipped (the scan of
//     played channels needs that track empty to stop);
//   - a played track without an instrument line: its channel stays silent; a
//     pattern that a played track names but that has no cells (an empty line,
//     or no line at all): it plays as one empty row; tracks after a missing
//     one: reported, since they are never played;
//   - instrument lines before the tempo line, or a tempo change after them:
//     every echo line is sized for the tempo in force at the end; no tempo at
//     all: nothing plays.
// Returns the number of problems found (never negative): 0 for a
// well-formed song. They are kept in song_problems. `longest` is the most
// samples one instrument gets (a tool lowers it: the fuzzer, to keep each
// run short).
int song_parse(char *text, int32_t longest = SYNTH_MAX_INSTRUMENT_SAMPLES);

// Removes every carriage return and space from the text, in place.
void strip_blanks(char *text);

// The format's own cutting, for tools that read a song as song_parse does.
// song_lines cuts a text that strip_blanks has run over into its lines, in
// place (a line feed becomes a NUL; runs of them make no empty lines), and
// numbers each as a text editor would. It takes at most SONG_MAX_LINES and
// sets *first_ignored to the number of the first line it leaves, else 0.
// song_piece returns the next piece of *cursor up to `separator`, skipping a
// run of separators first (empty pieces do not exist), and makes the
// separator after it a NUL; null when nothing is left.
enum { SONG_MAX_LINES = 1000 };
int32_t song_lines(char *text, char *lines[SONG_MAX_LINES], int32_t numbers[SONG_MAX_LINES], int32_t *first_ignored);
char *song_piece(char **cursor, char separator);

// What the last song_parse found wrong, sorted by line. `line` counts the
// text's lines from 1 as a text editor does (line feeds before the place plus
// one); `message` says what is wrong and what was done about it.
// song_problem_count may exceed SONG_MAX_PROBLEMS; only the first are kept.
enum { SONG_MAX_PROBLEMS = 256, SONG_MESSAGE_SIZE = 120 };
struct SongProblem {
    int32_t line;
    char message[SONG_MESSAGE_SIZE];
};
extern SongProblem song_problems[SONG_MAX_PROBLEMS];
extern int32_t song_problem_count;

// Records a problem at `line` in `list` (SONG_MAX_PROBLEMS entries), counting
// it in *count, which goes on past the last entry kept: song_parse's own way,
// for tools that keep lists of their own in the same form.
void song_problem_add(SongProblem *list, int32_t *count, int32_t line, const char *format, va_list args);

// Puts the problems kept of a list of `count` (at most SONG_MAX_PROBLEMS) in
// line order, those of one line in the order found: song_parse's own order,
// for every list of problems a tool shows.
void song_problems_sort(SongProblem *list, int32_t count);

// Reads and checks a song as song_parse does, without allocating or rendering
// anything, into `record`, a record of
// the caller's: `synth`, and with it the song playing, is never touched. The
// problems are song_parse's (but for running out of memory), put into `list`;
// returns their number. record's instrument_length and echo_length tell what
// a rendering parse would allocate (song_render_bytes); its tracks and
// patterns are the song's; its buffers stay null, so it cannot be played.
int32_t song_check(char *text, SynthState *record, SongProblem list[SONG_MAX_PROBLEMS],
                   int32_t longest = SYNTH_MAX_INSTRUMENT_SAMPLES);

// The bytes a parse that renders would allocate for the song in `record`:
// every instrument's samples and its echo line.
int64_t song_render_bytes(const SynthState *record);

// ---- instruments (instrument.cpp) ----

// Renders one sounding of instrument `instrument` from waveform `wave` into
// instrument_samples[instrument], shaped by the four-stage envelope, with
// optional amplitude modulation (`am`) and pitch sweep (`sweep`). An attack or
// release of 0 counts as 1; a negative stage length plays no samples. Writes
// one sample per stage sample and stops at instrument_length[instrument], so
// it never writes past the buffer; an unknown instrument or wave, or a call
// before synth_init, writes nothing. The read position in the waveform wraps
// inside the table however far a falling sweep runs it below zero.
void instrument_render(int32_t attack, int32_t decay, int32_t sustain, int32_t release, int32_t am, int32_t sweep,
                       int32_t instrument, int32_t wave);

// ---- sequencer and mixer (mixer.cpp) ----

// Steps the song row by row and mixes `frames` stereo frames into `out`
// (2 * frames values, big-endian, left first), adding one to sample_counter per
// frame (stored once per call); 0 frames or fewer do nothing. The channels in
// channel_mask are summed in ascending order, as when all are. Rows begin on
// exact frames however the frames are split into calls. Bit exact: the same
// song gives the same samples on every run, with or without a processor's
// fused multiply-add instruction. One caller at a time: it keeps scratch
// tables of its own.
//
// The mixer's clock is sample_counter read as an unsigned 32-bit count, so play
// runs on seamlessly when the signed counter passes 2^31 - 1 (after 13.5 h).
// At 2^32 frames (27 h) it wraps to 0: a row begins there and the echo rings
// jump to other slots, a one-off glitch. A song without a tempo and a played
// channel without an instrument, both reported by the parser, are silent:
// whatever song the parser read, the mixer stays inside every table.
void mix_frames(int16_t *out, int frames);

// What the mixer changes as it plays, beside the instruments and tables the
// parser made: put back, the song plays on from that moment exactly as it
// did the first time (a player's loop). A field the mixer comes to change
// belongs here too, or the passes of a loop differ, as the play test shows.
struct MixerMoment {
    int32_t frames_mixed;  // sample_counter
    float position[SYNTH_CHANNELS], rate[SYNTH_CHANNELS], filter_state[SYNTH_CHANNELS];
    float volume[SYNTH_CHANNELS], slide[SYNTH_CHANNELS];
    int32_t track_pos[SYNTH_CHANNELS], row_pos[SYNTH_CHANNELS];
    int8_t echo_on[SYNTH_CHANNELS];
    // The caller's memory, echo_length values each, for the echo lines: a
    // channel whose copy or line is null keeps its echo as it is.
    float *echo_lines[SYNTH_CHANNELS];
    int32_t echo_length;  // the song's, when taken
};

// Copies the mixer's moving state into `moment`. Allocates nothing.
void mixer_moment_take(MixerMoment *moment);

// Puts `moment` back, sample_counter included; the echo lines only if the
// song's echo_length is still the one taken. Copies only, so the audio
// thread may call it between two calls of mix_frames.
void mixer_moment_restore(const MixerMoment *moment);

// ---- audio output (audio_out.cpp) ----

// SDL 1.2's audio callback: mixes len / 4 stereo frames into `stream` as
// big-endian signed 16-bit samples, then publishes a host-order copy of the
// latest AUDIO_FRAMES frames for the renderer. Allocates nothing, locks
// nothing, waits for nothing.
void audio_callback(void *userdata, uint8_t *stream, int len);

// The renderer's view of the song position: the audio frames mixed so far,
// sample_counter as the audio thread last stored it. Any thread.
inline int32_t synth_frames_mixed() { return synth.sample_counter.load(std::memory_order_relaxed); }

// The renderer's view of the sound: the latest complete buffer published by
// audio_callback, AUDIO_VALUES interleaved samples (left first) in host byte
// order, or null before the first callback. Main thread only; the values stay
// unchanged until the next call, whatever the audio thread does meanwhile.
const int16_t *last_audio_buffer();

// ---- starting later in the song (run_up.cpp) ----

// Mixes unheard from where the song stands (sample_counter) up to `frame`,
// through audio_callback in calls of at most AUDIO_FRAMES, so that what is
// mixed next sounds exactly as it does in a play from the song's start, and
// the renderer's view of the sound is the last buffer so mixed. The run-up
// of every player that starts later than the song's start (the tools, the
// web page); as the mixer, one caller at a time.
void mix_silently_to(int64_t frame);
