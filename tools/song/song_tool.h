// song_tool.h - what the commands of orvanta-song share: checking a song,
// starting the synthesizer on it, the options several commands take
// (lengths, --solo and --mute, --from) and writing a render.
//
// A command reads its song once (song_file_read), checks it with
// parse_and_report (which prints its errors and warnings), and may then start
// the synthesizer afresh on it as often as it likes with song_start: every
// start plays exactly as the demo.
#pragma once

#include "args.h"
#include "mix_host.h"
#include "position.h"
#include "shown.h"
#include "song_file.h"
#include "synth.h"
#include "usage.h"
#include "visuals.h"
#include "wav.h"

#include <stddef.h>
#include <stdint.h>

enum {
    SAMPLE_RATE = WAV_SAMPLE_RATE,
    FRAME_BYTES = WAV_FRAME_BYTES,
    // The demo ends once its renderer sees the song position reach its end
    // row; the device hands the frames over in whole buffers, so the demo
    // has played this many frames when it ends.
    DEMO_FRAMES = DEMO_DEVICE_BUFFERS * AUDIO_FRAMES,
    // The most a WAV's 32-bit sizes can describe.
    MAX_FRAMES = (int32_t)((0xFFFFFFFFu - WAV_HEADER_BYTES) / FRAME_BYTES),
    // How musicians count the rows: 4 rows a beat, 4 beats a bar. Bars count
    // from 0, as rows do, so bar 34 begins at row 544; beats count 1 to 4.
    ROWS_PER_BEAT = 4,
    ROWS_PER_BAR = POSITION_ROWS_PER_BAR,
};

// Reads the song as the demo does (song_check: nothing rendered, and the song
// playing untouched), and prints its errors and warnings as FILE:LINE:
// message, and as one more error the memory its rendered instruments and
// echoes would take past RENDER_MEMORY_LIMIT_MIB; returns the number of
// errors and sets *warnings. The song's text is left as read. With `layout`,
// as 'check' has it, patterns that drift off the beat are warned of too
// (layout_warnings).
int32_t check_song(const SongFile &song, bool layout, int32_t *warnings);

// check_song, then the memory the song's instruments and echoes take once
// rendered, said from RENDER_MEMORY_NOTICE_MIB on; then song_start. Returns the number
// of problems, all printed; with none the synthesizer is started on the song.
int32_t parse_and_report(SongFile *song);

// Starts the synthesizer afresh on the song (a copy of its text: the parser
// changes what it reads), rendering its instruments, with every channel
// heard; returns the parser's problem count.
int32_t song_start(const SongFile &song);

// The song's lines as the parser cuts them (strip_blanks, then song_lines;
// `numbers` are their line numbers in the file), in a copy of its text that
// the caller frees; null when memory is short.
char *song_text_lines(const SongFile &song, char *lines[SONG_MAX_LINES], int32_t numbers[SONG_MAX_LINES],
                      int32_t *count);

// Channels 1 to this number are played in the song started.
inline int32_t played_channels() { return song_channels(&synth); }

// --frames N and --seconds S: a whole number of frames from 0 to MAX_FRAMES
// (seconds rounded to the nearest frame).
bool parse_frames(const char *s, int32_t *frames);
bool parse_length_seconds(const char *s, int32_t *frames);

// The codes of the options several commands share (args.h); each command's
// getopt table lists those it takes, and its own from OPT_OWN on.
enum SongOption {
    OPT_FRAMES = ARG_FIRST_OPTION,
    OPT_SECONDS,
    OPT_FROM,
    OPT_TO,
    OPT_SOLO,
    OPT_MUTE,
    OPT_OWN,
};

// --solo and --mute, each with a comma-separated list of channel numbers and
// as often as wanted. With a solo, only the soloed channels are heard; a
// muted channel is never heard.
struct ChannelChoice {
    uint32_t solo;  // bit j: channel j was named
    uint32_t mute;
};

// What the shared options say. The section played or written runs from
// --from (default the song's start) to its end, counted from the song's start
// too: --to POS, or --frames N, or --seconds S (one of them), by default the
// demo's length.
struct SongOptions {
    Position from;
    const char *from_text;   // as given; null: the song's start
    Position to;             // --to
    const char *end_option;  // "--to", "--frames" or "--seconds"; null: the demo's length
    const char *end_text;    // its value as given
    int32_t end_frames;      // --frames or --seconds, or DEMO_FRAMES
    ChannelChoice channels;
};
SongOptions song_options();

// Takes a shared option (code and value from next_arg): 1 when taken, 0 for
// another code, -1 after printing a usage error for `command`.
int take_song_option(const char *command, int code, const char *value, SongOptions *options);

// next_arg for a command that takes shared options: those are taken into
// *options, and the next argument of another kind is returned (ARG_ERROR
// after a usage error).
int next_song_arg(ArgScan *scan, SongOptions *options);

// For a command that takes the shared options in `table` and exactly two
// operands: 0 with both in `operands`, or EXIT_TROUBLE after a usage error
// that begins with `takes` ("render takes FILE and OUT.wav").
int scan_two_operands(const char *command, int argc, char **argv, const option *table, const char *takes,
                      SongOptions *options, const char *operands[2]);

// Reads the song at `path` ('-' for standard input) and starts the
// synthesizer on it, as parse_and_report does; 0, or the exit status after
// saying why not ("FILE has problems: " and what is `refused`). The song is
// to be freed either way.
int load_song(SongFile *song, const char *path, const char *refused);

// Once the song is parsed: the section's first frame and the frame it ends
// before, or false after printing a usage error for `command` (an end past
// MAX_FRAMES, a start after the end, or with `needs_sound` one not before it).
bool section_frames(const char *command, const SongOptions &options, bool needs_sound, int64_t *first, int32_t *end);

// Once the song is parsed: the channel mask that the choice makes, or false
// after printing why not (a channel that the song does not play).
bool channel_mask_for(const ChannelChoice &choice, const SongFile &song, uint32_t *mask);

// The frame at which a position (position.h) begins in the parsed song (rows
// are its own rows, of synth.row_length frames).
int64_t song_position_frame(const Position &position);

// Renders `frames` frames of the started song, from where it stands, into the WAV file `out`, as
// out_file.h writes every output (a temporary name renamed into place when
// complete; a device, a FIFO or '-' written through). Returns 0 or, after
// printing why, EXIT_TROUBLE.
int write_wav(const char *out, int32_t frames);

// ---- the song's layout in time (layout.cpp), of a song record ----

// The tempo the rows really play at: a row is a whole number of frames, so
// this is seldom exactly the tempo written. 0 for a song without a tempo.
double played_bpm(const SynthState &song);

// The rows pattern `pattern` takes as the sequencer steps it ("vol" and "sld"
// with their values take one row each; an empty pattern takes one).
int32_t pattern_rows(const SynthState &song, int32_t pattern);

// One pattern as a track plays it.
struct Placement {
    int32_t entry;      // index in the track
    int32_t pattern;    // pattern number
    int32_t first_row;  // song row it begins at
    int32_t rows;
};

// The patterns channel `channel` plays that begin before row `rows` (a "loop"
// repeats the track), up to `room` of them into `placements`; returns how
// many there are.
int32_t track_layout(const SynthState &song, int32_t channel, int32_t rows, Placement *placements, int32_t room);

// The pattern channel `channel` plays at song row `row`, -1 for none.
int32_t pattern_at_row(const SynthState &song, int32_t channel, int32_t row);

// What check says beyond the format's problems, from the record the check
// filled: a note on standard error when the tempo played differs from the
// one written; warnings (up to `room`, returned) for patterns that drift off
// the beat, at each pattern's line; and with --layout, on standard output,
// each track's patterns against the bars.
void print_tempo_note(const SongFile &text, const SynthState &song);
int32_t layout_warnings(const SongFile &text, const SynthState &song, SongProblem *list, int32_t room);
void print_layout(const SongFile &text, const SynthState &song);

// The commands of their own files; each takes its arguments from its own name on.
int command_stems(int argc, char **argv);
int command_report(int argc, char **argv);
int command_play(int argc, char **argv);
int command_audition(int argc, char **argv);

// Plays the started song (audition's note) from `first` to `end` through
// the device, as play does, with its display; returns the exit status.
int play_note(SongFile *song, int64_t first, int32_t end);
