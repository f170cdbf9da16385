// song_tool.h - what the commands of orvanta-song share: checking a song,
// starting the synthesizer on it, the options several commands take
// (lengths, --solo and --mute, --from) and writing a render.
//
// A command reads its song once (song_file_read), checks it with
// parse_and_report (which prints its errors and warnings), and may then start
// the synthesizer afresh on it as often as it likes with song_start: every
// start plays exactly as the demo.
#pragma once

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
    ROWS_PER_BAR = 16,
    // What a song's rendered instruments and echo lines may take. The demo's
    // song takes under 1 MiB; the longest instruments the parser builds, on
    // all 28 channels, would take 1.8 GiB.
    RENDER_MEMORY_LIMIT_MIB = 1024,
    RENDER_MEMORY_NOTICE_MIB = 64,  // from here on a command says what they take
};

// Reads the song as the demo does (song_check: nothing rendered, and the song
// playing untouched), and prints its errors and warnings as FILE:LINE:
// message, and as one more error the memory its rendered instruments and
// echoes would take past RENDER_MEMORY_LIMIT_MIB; returns the number of
// errors and sets *warnings. The song's text is left as read.
int32_t check_song(const SongFile &song, int32_t *warnings);

// check_song, then the memory the song's instruments and echoes take once
// rendered, said from RENDER_MEMORY_NOTICE_MIB on; then song_start. Returns the number
// of problems, all printed; with none the synthesizer is started on the song.
int32_t parse_and_report(SongFile *song);

// Starts the synthesizer afresh on the song (a copy of its text: the parser
// changes what it reads), rendering its instruments, with every channel
// heard; returns the parser's problem count.
int32_t song_start(const SongFile &song);

// Channels 1 to this number are played in the song started.
inline int32_t played_channels() { return song_channels(&synth); }

// --frames N and --seconds S: a whole number of frames from 0 to MAX_FRAMES.
bool parse_frames(const char *s, int32_t *frames);
bool parse_seconds(const char *s, int32_t *frames);

// If argv[*i] is --frames or --seconds, reads its value into *frames, sets
// *given, moves *i past them and returns 1; returns 0 for any other argument
// and -1 after printing a usage error for `command` (a second length among
// them).
int take_length_option(const char *command, int argc, char **argv, int *i, int32_t *frames, bool *given);

// --solo and --mute, each with a comma-separated list of channel numbers and
// as often as wanted. With a solo, only the soloed channels are heard; a
// muted channel is never heard.
struct ChannelChoice {
    uint32_t solo;  // bit j: channel j was named
    uint32_t mute;
};

// If argv[*i] is --solo or --mute, reads it and its list, moves *i past them
// and returns 1; returns 0 for any other argument and -1 after printing a
// usage error for `command`.
int take_channel_option(const char *command, int argc, char **argv, int *i, ChannelChoice *choice);

// Once the song is parsed: the channel mask that the choice makes, or false
// after printing why not (a channel that the song does not play).
bool channel_mask_for(const ChannelChoice &choice, const SongFile &song, uint32_t *mask);

// --from: seconds ("75.5"), a song row ("row:544") or a bar ("bar:34").
struct Position {
    enum Unit { FRAMES, ROW, BAR } unit;  // seconds are read as frames
    int64_t count;
};
bool parse_position(const char *s, Position *position);

// The frame at which the position begins in the parsed song (rows are its
// own rows, of synth.row_length frames).
int64_t position_frame(const Position &position);

// Mixes `frames` frames from the synthesizer in device-sized calls through
// audio_callback, as the demo plays them, into `out` in host byte order.
void mix_host(int16_t *out, int32_t frames);

// Renders `frames` frames of the started song into the WAV file `out`, as
// out_file.h writes every output (a temporary name renamed into place when
// complete; a device, a FIFO or '-' written through). Returns 0 or, after
// printing why, EXIT_TROUBLE.
int write_wav(const char *out, int32_t frames);

// The commands of their own files; each takes the arguments after its name.
int command_stems(int argc, char **argv);
int command_report(int argc, char **argv);
int command_play(int argc, char **argv);
