// orvanta-song: checks, renders, measures and plays song texts with the demo's
// own synthesizer. This file holds check, render and embedded, and hands the
// other commands to their own files.
#include "out_file.h"
#include "song_lint.h"
#include "song_tool.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Runs the orvanta-song command line: main picks a command by its first argument and hands the
// rest to it, so each command sees its own name as argv[0]. check, render and the commands in
// other files go through check_song, which reads the song into the file-level record `checked`
// rather than the playing synthesizer; tempo, layout and memory figures are read from that record
// afterwards, so they are only meaningful after check_song has run. render then starts the song,
// mixes silently up to the section's first frame and pulls the rest through the demo's
// audio_callback into a WAV. embedded writes the compiled-in song text to standard output.
static const char USAGE[] =
    "usage: orvanta-song COMMAND [ARGUMENTS]\n"
    "\n"
    "Checks, renders, measures and plays Orvanta song texts with the demo's own\n"
    "synthesizer.\n"
    "\n"
    "commands:\n"
    "  check FILE [--strict] [--layout]   report every problem of a song; its tempo,\n"
    "                                     and where its patterns fall against the bars\n"
    "  render FILE OUT.wav [--from POS] [--to POS | --frames N | --seconds S]\n"
    "                      [--solo CH,...] [--mute CH,...]\n"
    "                                     render a song, a section, or some of its\n"
    "                                     channels, to a WAV\n"
    "  stems FILE DIR [--from POS] [--to POS]\n"
    "                                     one WAV per channel, and the mix\n"
    "  report FILE [--plot OUT.png] [--json]\n"
    "                                     loudness, peaks, clamps, per bar, scene and channel\n"
    "  play FILE [--from POS] [--to POS] [--loop] [--solo CH,...] [--mute CH,...] [--watch]\n"
    "                                     play a song, or loop a section, through the\n"
    "                                     audio device\n"
    "  audition FILE INSTRUMENT NOTE [--seconds S] [--out OUT.wav]\n"
    "                                     play one note of one of the song's instruments\n"
    "  embedded                           print the song compiled into the demo\n"
    "\n"
    "POS is seconds (75.5), a song row (row:544) or a bar of 16 rows (bar:34).\n"
    "Options take their value as '--frames 100' or '--frames=100'.\n"
    "FILE may be '-' for standard input. 'orvanta-song COMMAND --help' tells more;\n"
    "'orvanta-song --version' prints the version.\n"
    "Exit status: 0 fine, 1 the song has problems, 2 usage or I/O error, 128 + the\n"
    "signal when one ended it.\n";

// Its two conversions are filled by command_check in order: the byte limit shifted down to MiB,
// then the render memory limit.
static const char CHECK_USAGE[] =  // printf: the largest song, the render memory allowed, in MiB
    "usage: orvanta-song check FILE [--strict] [--layout]\n"
    "\n"
    "Reads the song text FILE ('-' for standard input, at most %d MiB) as the demo\n"
    "does, without rendering its instruments, and prints on standard error\n"
    "  FILE:LINE: message            for each error: what breaks the format, and\n"
    "                                what the demo does instead\n"
    "  FILE:LINE: warning: message   for each place the song plays otherwise than\n"
    "                                it plainly means: a misspelt waveform, a key\n"
    "                                that is ignored, a word read as 0, a note that\n"
    "                                is no note, a pan or filter beyond its useful\n"
    "                                range, a track naming a pattern no line\n"
    "                                defines, a song that plays nothing, ...\n"
    "A song whose rendered instruments and echoes would take more than %d MiB is\n"
    "an error too. A UTF-8 byte-order mark at the start is skipped, with a\n"
    "warning. The other commands print the same errors and warnings, and refuse a\n"
    "song with errors.\n"
    "\n"
    "A tempo that rows of whole frames cannot keep exactly is told in a note:\n"
    "  FILE:LINE: note: bpm:96 plays at 95.00 bpm: a row is a whole number of frames\n"
    "and, by check alone, a pattern that is not whole beats (4 rows) long, in a\n"
    "warning: what follows it falls off the bar. It is told when the song's other\n"
    "patterns are whole beats, or most of them, and always when the pattern's\n"
    "notes and rests are and a vol, sld or echo row pushed it off. A first pattern\n"
    "of the same length in every track (a row that sets the volume, say) moves\n"
    "all of them alike and is not warned of.\n"
    "\n"
    "  --strict       warnings fail the check too\n"
    "  --layout       print on standard output the tempo played and, for each track,\n"
    "                 the patterns it plays up to its loop or the demo's end: the\n"
    "                 row and the bar (+ rows into it) each begins at, and its\n"
    "                 length in rows; a pattern that is not whole beats, or that\n"
    "                 begins off the bar, is marked, and a loop says whether its\n"
    "                 passes keep to the bars\n"
    "\n"
    "Exit status: 0 no error (warnings allowed unless --strict), 1 errors (or\n"
    "warnings with --strict), 2 usage or I/O error.\n";

// Twelve conversions, all %d except the one %.1f for the demo's length in seconds; adding or
// moving one means changing the argument list of print_render_usage to match.
static const char RENDER_USAGE[] =  // printf: the figures of print_render_usage
    "usage: orvanta-song render FILE OUT.wav [--from POS] [--to POS | --frames N | --seconds S]\n"
    "                           [--solo CH,...] [--mute CH,...]\n"
    "\n"
    "Renders the song text FILE ('-' for standard input) with the demo's mixer, in\n"
    "%d-frame calls as the audio device asks for them, into OUT.wav: 16-bit\n"
    "stereo PCM at %d Hz holding exactly the samples the mixer computes.\n"
    "\n"
    "  --from POS     begin at POS: seconds (75.5), a song row (row:544) or a bar\n"
    "                 (bar:34; bars are 16 rows and count from 0, as rows do).\n"
    "                 The WAV holds exactly the whole render's samples from there:\n"
    "                 the song is mixed unheard from its start up to POS\n"
    "  --to POS       end before POS\n"
    "  --frames N     end after N frames, counted from the song's start\n"
    "  --seconds S    end after S seconds (decimals allowed), rounded to the\n"
    "                 nearest frame, counted from the song's start\n"
    "  --solo CH,...  only these channels are heard\n"
    "  --mute CH,...  these channels are not heard\n"
    "\n"
    "A channel left out is still played, unheard: its echo and filter run on, and\n"
    "the channels heard are summed in the same order as in the full mix, so each\n"
    "sounds exactly as it does there (until the sum clamps).\n"
    "\n"
    "Without an end it renders to the demo's length: %d frames (%.1f s). The\n"
    "demo ends when its song position reaches row %d, that is after %d rows of\n"
    "%d frames plus the one %d-frame device buffer the position lags by\n"
    "(%d frames), which the device delivers in whole buffers: %d of them.\n"
    "\n"
    "A song with errors is refused (they are printed as by 'check'; exit 1), and\n"
    "so is a song whose rendered instruments and echoes would take more than\n"
    "%d MiB of memory; from %d MiB on, render says how much before it starts.\n"
    "Warnings are printed, and the song is rendered.\n"
    "\n"
    "OUT.wav is written under a temporary name in its folder and renamed over it\n"
    "when complete, so an earlier file is never left half overwritten, even by a\n"
    "full disk or an interruption; a symbolic link is followed. A device, a FIFO\n"
    "or '-' (standard output) is written to as it is.\n";

static void print_render_usage() {
    // The demo's length is divided as a double so its seconds keep their decimal, e.g. 105 frames
    // at 10 Hz would print 10.5 rather than 10.
    printf(RENDER_USAGE, AUDIO_FRAMES, SAMPLE_RATE, DEMO_FRAMES, (double)DEMO_FRAMES / SAMPLE_RATE, DEMO_END_ROW,
           DEMO_END_ROW, SONG_ROW_FRAMES, POSITION_LAG_FRAMES, DEMO_END_FRAME, DEMO_DEVICE_BUFFERS,
           RENDER_MEMORY_LIMIT_MIB, RENDER_MEMORY_NOTICE_MIB);
}

static const char EMBEDDED_USAGE[] =
    "usage: orvanta-song embedded\n"
    "\n"
    "Prints the song text compiled into the demo, byte for byte.\n";

// A whole number of frames from 0 to MAX_FRAMES.
bool parse_frames(const char *s, int32_t *frames) {
    int64_t value;
    // read_digits is handed &s and moves it past what it reads, so a non-NUL *s afterwards means
    // trailing text such as '100k', and the whole argument is refused rather than read as 100.
    if (!read_digits(&s, MAX_FRAMES, &value) || *s) return false;
    *frames = (int32_t)value;
    return true;
}

// Plain decimal seconds, as position.h reads them, rounded to the nearest
// frame, at most MAX_FRAMES.
bool parse_length_seconds(const char *s, int32_t *frames) {
    Position seconds;
    if (!parse_seconds(s, &seconds)) return false;
    int64_t count = position_frame(seconds, SAMPLE_RATE, 0);
    // A count over MAX_FRAMES is refused, not clamped, so the narrowing to int32_t below keeps the
    // value exactly.
    if (count > MAX_FRAMES) return false;
    *frames = (int32_t)count;
    return true;
}

// The record the checks read songs into: never `synth`, so that a check
// leaves the song playing alone.
static SynthState checked;

// The layout's warnings among the linter's, in line order; returns how many
// there are now (no more than are kept).
static int32_t add_layout_warnings(const SongFile &song, int32_t count) {
    // Static, so they live between calls; each call overwrites them from index 0 and copies the
    // result into song_warnings.
    static SongProblem layout[SONG_MAX_PROBLEMS], merged[SONG_MAX_PROBLEMS];
    // layout_warnings reads `checked`, so it is only meaningful after song_file_check has filled
    // that record, as check_song does before calling this.
    int32_t more = layout_warnings(song, checked, layout, SONG_MAX_PROBLEMS);
    // The linter's count can exceed what song_warnings holds; only the kept entries are merged.
    if (count > SONG_MAX_PROBLEMS) count = SONG_MAX_PROBLEMS;
    int32_t n = 0, a = 0, b = 0;
    while (n < SONG_MAX_PROBLEMS && (a < count || b < more))
        merged[n++] =
            b == more || (a < count && song_warnings[a].line <= layout[b].line) ? song_warnings[a++] : layout[b++];
    // The merged list replaces song_warnings in place, so song_report below prints linter and
    // layout warnings as one list.
    memcpy(song_warnings, merged, (size_t)n * sizeof *merged);
    return n;
}

int32_t check_song(const SongFile &song, bool layout, int32_t *warnings) {
    static SongProblem problems[SONG_MAX_PROBLEMS];
    // Fills `checked` with the parsed song and `problems` with its errors; every later step here
    // and in the callers reads that record.
    int32_t problem_count = song_file_check(song, &checked, problems, "orvanta-song");
    *warnings = 0;
    // song_lint takes a writable copy, so song.text stays as it was read.
    char *linted = (char *)malloc(strlen(song.text) + 1);
    if (!linted) {
        fprintf(stderr, "orvanta-song: %s: %s\n", shown(song.name), strerror(ENOMEM));
        // Counted as one error with no warnings, so callers refuse the song as they would a broken
        // one.
        return 1;
    }
    strcpy(linted, song.text);  // up to the first NUL, where the parser stops
    *warnings = song_lint(linted, song.bom, &checked);
    free(linted);
    // Only check asks for layout warnings; render and play reach here through parse_and_report
    // with layout false.
    if (layout) *warnings = add_layout_warnings(song, *warnings);
    int32_t errors = song_report(&song, song_warnings, *warnings, problems, problem_count);
    // A song over the memory limit adds one error even when the text itself has none.
    if (!song_memory_allowed(song, &checked, "orvanta-song")) errors++;
    return errors;
}

int32_t parse_and_report(SongFile *song) {
    int32_t warnings;
    // Any error stops here, before the render memory is figured or the song is started.
    int32_t errors = check_song(*song, false, &warnings);
    if (errors) return errors;
    // Read from the record check_song just filled, so it describes this song.
    double mib = song_render_mib(&checked);
    if (mib >= RENDER_MEMORY_NOTICE_MIB)
        fprintf(stderr, "orvanta-song: %s: its instruments and echoes take %.1f MiB\n", shown(song->name), mib);
    // Only running out of memory is left to find.
    return song_file_start(*song, "orvanta-song") ? song_report(song, nullptr, 0) : 0;
}

static int command_check(int argc, char **argv) {
    static const char COMMAND[] = "orvanta-song check";
    if (asks_help(argc, argv)) {
        // A byte limit of 4 << 20 prints as 4.
        printf(CHECK_USAGE, SONG_FILE_MAX_BYTES >> 20, RENDER_MEMORY_LIMIT_MIB);
        return 0;
    }
    // The codes continue from OPT_OWN: OPT_LAYOUT is OPT_OWN + 1.
    enum { OPT_STRICT = OPT_OWN, OPT_LAYOUT };
    static const option OPTIONS[] = {
        {"strict", no_argument, nullptr, OPT_STRICT}, {"layout", no_argument, nullptr, OPT_LAYOUT}, {}};
    const char *path = nullptr;
    bool strict = false, layout = false;
    ArgScan scan = arg_scan(COMMAND, argc, argv, OPTIONS);
    // Every code that is not one of the two options is an operand: the first becomes FILE, a
    // second is a usage error.
    for (int code; (code = next_arg(&scan)) != ARG_END;) {
        if (code == ARG_ERROR) return EXIT_TROUBLE;
        if (code == OPT_STRICT) {
            strict = true;
        } else if (code == OPT_LAYOUT) {
            layout = true;
        } else if (path) {
            return usage_error(COMMAND, "check takes one FILE; a second: '%s'", shown(scan.value));
        } else {
            path = scan.value;
        }
    }
    if (!path) return usage_error(COMMAND, "no FILE given");
    SongFile song;
    if (!song_file_read(&song, path, "orvanta-song")) return EXIT_TROUBLE;
    int32_t warnings;
    // Layout warnings are asked for whether or not --layout was given; --layout only adds the
    // printed table.
    int32_t errors = check_song(song, true, &warnings);
    // The record check_song filled tells the tempo and the layout.
    print_tempo_note(song, checked);
    if (layout) print_layout(song, checked);
    song_file_free(&song);
    // fflush pushes out what print_layout buffered, and ferror catches a write that failed
    // earlier, e.g. to a full disk, so a truncated table is not reported as success.
    if (layout && (fflush(stdout) != 0 || ferror(stdout))) {
        fprintf(stderr, "orvanta-song: standard output: %s\n", strerror(errno));
        return EXIT_TROUBLE;
    }
    // Errors always fail the check; warnings fail it only with --strict.
    return errors || (strict && warnings) ? EXIT_PROBLEMS : 0;
}

// Returns 0 when the file is complete, 128 + the signal number when a signal stopped it,
// EXIT_TROUBLE on any open, write or close failure.
int write_wav(const char *out_path, int32_t frames) {
    OutFile out;
    if (out_open(&out, out_path)) {
        uint8_t header[WAV_HEADER_BYTES];
        // The header states the frame count up front, so the loop must write exactly `frames`
        // frames for it to be right.
        wav_header(header, frames);
        out_write(&out, header, sizeof header);
        int16_t device[AUDIO_VALUES];
        uint8_t wav[AUDIO_FRAMES * FRAME_BYTES];
        // A tool that notes signals (out_note_signals) stops at the next buffer.
        for (int32_t done = 0; done < frames && !out.error && !out_signal();) {
            // The last call is shorter: with 2500 frames and buffers of 1024, the calls are 1024,
            // 1024 and 452.
            int32_t count = frames - done < AUDIO_FRAMES ? frames - done : AUDIO_FRAMES;
            audio_callback(nullptr, (uint8_t *)device, count * FRAME_BYTES);  // big-endian, as the device takes them
            // WAV PCM is little-endian, so the device's big-endian samples are converted before
            // writing.
            wav_from_device(wav, device, count);
            // A failed write sets out.error, which ends the loop at its next test.
            out_write(&out, wav, (size_t)count * FRAME_BYTES);
            done += count;
        }
        if (out_signal()) {
            // The temporary file is dropped instead of being renamed over OUT.wav, so an earlier
            // file stays whole.
            out_abandon(&out);
            return 128 + out_signal();
        }
        // A failed close falls through to the message below, with errno from that failure.
        if (out_close(&out)) return 0;
    }
    fprintf(stderr, "orvanta-song: %s: %s\n", strcmp(out_path, "-") == 0 ? "standard output" : shown(out_path),
            out_strerror(errno));
    return EXIT_TROUBLE;
}

static int command_render(int argc, char **argv) {
    static const char COMMAND[] = "orvanta-song render";
    if (asks_help(argc, argv)) {
        print_render_usage();
        return 0;
    }
    static const option OPTIONS[] = {{"frames", required_argument, nullptr, OPT_FRAMES},
                                     {"seconds", required_argument, nullptr, OPT_SECONDS},
                                     {"from", required_argument, nullptr, OPT_FROM},
                                     {"to", required_argument, nullptr, OPT_TO},
                                     {"solo", required_argument, nullptr, OPT_SOLO},
                                     {"mute", required_argument, nullptr, OPT_MUTE},
                                     {}};
    const char *paths[2] = {};
    SongOptions options = song_options();
    if (int trouble = scan_two_operands(COMMAND, argc, argv, OPTIONS, "render takes FILE and OUT.wav", &options, paths))
        return trouble;
    SongFile song;
    // Room for the shown path plus " not written" and its NUL; snprintf cuts anything longer.
    char refused[SHOWN_ROOM + 16];
    snprintf(refused, sizeof refused, "%s not written", shown(paths[1]));
    // Nonzero is the exit status to return after the song has been freed.
    int loaded = load_song(&song, paths[0], refused);
    uint32_t mask = 0;
    // The mask and the section are worked out only while the song is loaded, and only if the step
    // before succeeded.
    bool heard = !loaded && channel_mask_for(options.channels, song, &mask);
    int64_t first = 0;
    int32_t end = 0;
    bool section = heard && section_frames(COMMAND, options, true, &first, &end);
    // Freed on every path, before the status checks, so a refused option or section leaves nothing
    // allocated.
    song_file_free(&song);
    // A load failure's own status wins over a bad option or section.
    if (loaded) return loaded;
    if (!section) return EXIT_TROUBLE;
    // Set before the silent run-up and the render, so the run-up is mixed with the same channel
    // mask as the WAV.
    synth.channel_mask.store(mask);
    // A section is the whole render's slice: the song runs up to it unheard.
    mix_silently_to(first);
    // end counts from the song's start, so the WAV holds end - first frames: with first 1000 and
    // end 5000, 4000 frames.
    return write_wav(paths[1], end - (int32_t)first);
}

static int command_embedded(int argc, char **argv) {
    if (asks_help(argc, argv)) {
        fputs(EMBEDDED_USAGE, stdout);
        return 0;
    }
    // Any operand after the command's name is refused, and only the first is named in the message.
    if (argc != 1) return usage_error("orvanta-song embedded", "embedded takes no arguments, not '%s'", argv[1]);
    // strlen stops at the first NUL, so only the text before one is printed.
    size_t length = strlen(embedded_song);
    // The flush is checked too, so a failure on a buffered write is reported here rather than lost
    // at exit.
    if (fwrite(embedded_song, 1, length, stdout) != length || fflush(stdout) != 0) {
        fprintf(stderr, "orvanta-song: standard output: %s\n", strerror(errno));
        return EXIT_TROUBLE;
    }
    return 0;
}

int main(int argc, char **argv) {
    // Only as the sole argument; the status is 1 when printf fails, 0 otherwise.
    if (argc == 2 && strcmp(argv[1], "--version") == 0) return printf("orvanta-song %s\n", ORVANTA_VERSION) < 0;
    if (argc < 2) return usage_error("orvanta-song", "no command given");
    const char *command = argv[1];
    // Only the top-level help is handled here; 'COMMAND --help' is left to each command through
    // asks_help.
    if (strcmp(command, "--help") == 0 || strcmp(command, "-h") == 0) {
        fputs(USAGE, stdout);
        return 0;
    }
    // An interrupted command leaves no temporary file behind (play, which
    // writes none, stops the device its own way).
    out_exit_on_signals();
    if (strcmp(command, "check") == 0) return command_check(argc - 1, argv + 1);
    if (strcmp(command, "render") == 0) return command_render(argc - 1, argv + 1);
    if (strcmp(command, "embedded") == 0) return command_embedded(argc - 1, argv + 1);
    if (strcmp(command, "stems") == 0) return command_stems(argc - 1, argv + 1);
    if (strcmp(command, "report") == 0) return command_report(argc - 1, argv + 1);
    if (strcmp(command, "play") == 0) return command_play(argc - 1, argv + 1);
    if (strcmp(command, "audition") == 0) return command_audition(argc - 1, argv + 1);
    // A leading option that is not --help, -h or --version gets its own message, so it is not
    // called an unknown command.
    if (is_option(command)) return usage_error("orvanta-song", "unknown option '%s'", command);
    return usage_error("orvanta-song", "unknown command '%s'", command);
}
