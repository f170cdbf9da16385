// orvanta-song: checks, renders, measures and plays song texts with the demo's
// own synthesizer. This file holds check, render and embedded, and hands the
// other commands to their own files.
#include "song_tool.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char USAGE[] =
    "usage: orvanta-song COMMAND [ARGUMENTS]\n"
    "\n"
    "Checks, renders, measures and plays Orvanta song texts with the demo's own\n"
    "synthesizer.\n"
    "\n"
    "commands:\n"
    "  check FILE                         report every problem of a song\n"
    "  render FILE OUT.wav [--frames N | --seconds S] [--solo CH,...] [--mute CH,...]\n"
    "                                     render a song, or some of its channels, to a WAV\n"
    "  stems FILE DIR                     one WAV per channel, and the mix\n"
    "  report FILE [--plot OUT.png] [--json]\n"
    "                                     loudness, peaks, clamps, per bar, scene and channel\n"
    "  play FILE [--from POS] [--solo CH,...] [--mute CH,...] [--watch]\n"
    "                                     play a song through the audio device\n"
    "  embedded                           print the song compiled into the demo\n"
    "\n"
    "FILE may be '-' for standard input. 'orvanta-song COMMAND --help' tells more.\n"
    "Exit status: 0 fine, 1 the song has problems, 2 usage or I/O error.\n";

static const char CHECK_USAGE[] =
    "usage: orvanta-song check FILE\n"
    "\n"
    "Reads the song text FILE ('-' for standard input) as the demo does and prints\n"
    "every problem as FILE:LINE: message on standard error.\n"
    "Exit status: 0 no problem, 1 problems found, 2 usage or I/O error.\n";

static const char RENDER_USAGE[] =
    "usage: orvanta-song render FILE OUT.wav [--frames N | --seconds S] [--solo CH,...] [--mute CH,...]\n"
    "\n"
    "Renders the song text FILE ('-' for standard input) with the demo's mixer, in\n"
    "1024-frame calls as the audio device asks for them, into OUT.wav: 16-bit\n"
    "stereo PCM at 44100 Hz holding exactly the samples the mixer computes.\n"
    "\n"
    "  --frames N     exactly N frames\n"
    "  --seconds S    S seconds (decimals allowed), rounded to the nearest frame\n"
    "  --solo CH,...  only these channels are heard\n"
    "  --mute CH,...  these channels are not heard\n"
    "\n"
    "A channel left out is still played, unheard: its echo and filter run on, and\n"
    "the channels heard are summed in the same order as in the full mix, so each\n"
    "sounds exactly as it does there (until the sum clamps).\n"
    "\n"
    "Without a length it renders the demo's length: 6266880 frames (142.1 s). The\n"
    "demo ends when its song position reaches row 1184, that is after 1184 rows of\n"
    "5292 frames plus the one 1024-frame device buffer the position lags by\n"
    "(6266752 frames), which the device delivers in whole buffers: 6120 of them.\n"
    "\n"
    "A song with problems is refused: they are printed as by 'check', exit 1.\n"
    "OUT.wav is written under a temporary name in its folder and renamed when\n"
    "complete, so an existing file is never left half overwritten.\n";

static const char EMBEDDED_USAGE[] =
    "usage: orvanta-song embedded\n"
    "\n"
    "Prints the song text compiled into the demo, byte for byte.\n";

int usage_error(const char *what, const char *detail) {
    fprintf(stderr, "orvanta-song: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    fprintf(stderr, "try 'orvanta-song --help'\n");
    return EXIT_TROUBLE;
}

bool asks_help(int argc, char **argv) {
    for (int i = 0; i < argc; i++)
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) return true;
    return false;
}

bool read_song(const char *path, Song *song) {
    bool from_stdin = strcmp(path, "-") == 0;
    song->name = from_stdin ? "<stdin>" : path;
    FILE *f = from_stdin ? stdin : fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "orvanta-song: %s: %s\n", path, strerror(errno));
        return false;
    }
    size_t capacity = 1 << 16;
    song->text = (char *)malloc(capacity);
    song->size = 0;
    bool ok = song->text != nullptr;
    while (ok) {
        if (song->size + 1 >= capacity) {
            char *bigger = capacity <= MAX_SONG_BYTES ? (char *)realloc(song->text, capacity * 2) : nullptr;
            if (!bigger) {
                fprintf(stderr, "orvanta-song: %s: larger than %d bytes\n", song->name, MAX_SONG_BYTES);
                ok = false;
                break;
            }
            song->text = bigger;
            capacity *= 2;
        }
        size_t got = fread(song->text + song->size, 1, capacity - 1 - song->size, f);
        song->size += got;
        if (got == 0) {
            if (ferror(f)) {
                fprintf(stderr, "orvanta-song: %s: %s\n", song->name, strerror(errno));
                ok = false;
            }
            break;
        }
    }
    if (!from_stdin) fclose(f);
    if (ok) {
        song->text[song->size] = '\0';
    } else {
        free(song->text);
        song->text = nullptr;
    }
    return ok;
}

static int32_t line_of(const char *text, size_t offset) {
    int32_t line = 1;
    for (size_t i = 0; i < offset; i++) line += text[i] == '\n';
    return line;
}

// Parses the song as the demo does and prints its problems; returns their
// number. The tool's own finding, a NUL byte (where the demo's text would
// end), comes first.
int32_t parse_and_report(Song *song) {
    int32_t problems = 0;
    size_t nul = strlen(song->text);
    if (nul < song->size) {
        fprintf(stderr, "%s:%d: the text holds a NUL byte: everything after it is ignored\n", song->name,
                line_of(song->text, nul));
        problems++;
    }
    song_start(*song);
    for (int32_t i = 0; i < song_problem_count && i < SONG_MAX_PROBLEMS; i++)
        fprintf(stderr, "%s:%d: %s\n", song->name, song_problems[i].line, song_problems[i].message);
    if (song_problem_count > SONG_MAX_PROBLEMS)
        fprintf(stderr, "%s: %d more problems not shown\n", song->name, song_problem_count - SONG_MAX_PROBLEMS);
    return problems + song_problem_count;
}

static int command_check(int argc, char **argv) {
    if (asks_help(argc, argv)) {
        fputs(CHECK_USAGE, stdout);
        return 0;
    }
    if (argc != 1) return usage_error("check takes one FILE", nullptr);
    Song song;
    if (!read_song(argv[0], &song)) return EXIT_TROUBLE;
    int32_t problems = parse_and_report(&song);
    free(song.text);
    return problems ? EXIT_PROBLEMS : 0;
}

// Mixes `frames` frames in device-sized calls and writes them, little-endian.
static bool write_frames(FILE *f, int32_t frames) {
    uint8_t device[AUDIO_FRAMES * FRAME_BYTES];
    uint8_t wav[AUDIO_FRAMES * FRAME_BYTES];
    for (int32_t done = 0; done < frames;) {
        int32_t count = frames - done < AUDIO_FRAMES ? frames - done : AUDIO_FRAMES;
        audio_callback(nullptr, device, count * FRAME_BYTES);  // big-endian, as the device takes them
        wav_from_device(wav, device, count);
        if (fwrite(wav, FRAME_BYTES, (size_t)count, f) != (size_t)count) return false;
        done += count;
    }
    return true;
}

// Writes the WAV under a temporary name in OUT's folder and renames it into
// place only when it is complete.
int write_wav(const char *out, int32_t frames) {
    size_t length = strlen(out);
    char *temporary = (char *)malloc(length + 8);
    if (!temporary) return usage_error("out of memory", nullptr);
    memcpy(temporary, out, length);
    memcpy(temporary + length, ".XXXXXX", 8);
    int fd = mkstemp(temporary);
    if (fd < 0) {
        fprintf(stderr, "orvanta-song: %s: %s\n", out, strerror(errno));
        free(temporary);
        return EXIT_TROUBLE;
    }
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);  // mkstemp's 0600 would make the WAV private
    FILE *f = fdopen(fd, "wb");
    uint8_t header[WAV_HEADER_BYTES];
    wav_header(header, frames);
    bool ok = f && fwrite(header, 1, sizeof header, f) == sizeof header && write_frames(f, frames);
    int saved = errno;
    if (f) {
        if (fclose(f) != 0 && ok) {
            ok = false;
            saved = errno;
        }
    } else {
        close(fd);
    }
    if (ok && rename(temporary, out) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        fprintf(stderr, "orvanta-song: %s: %s\n", out, strerror(saved));
        unlink(temporary);
    }
    free(temporary);
    return ok ? 0 : EXIT_TROUBLE;
}

// A whole number of frames from 0 to MAX_FRAMES.
bool parse_frames(const char *s, int32_t *frames) {
    if (!*s) return false;
    int64_t value = 0;
    for (; *s; s++) {
        if (*s < '0' || *s > '9') return false;
        value = value * 10 + (*s - '0');
        if (value > MAX_FRAMES) return false;
    }
    *frames = (int32_t)value;
    return true;
}

bool parse_seconds(const char *s, int32_t *frames) {
    char *end;
    errno = 0;
    double seconds = strtod(s, &end);
    if (!*s || *end || errno || !(seconds >= 0.0)) return false;
    double count = floor(seconds * SAMPLE_RATE + 0.5);
    if (count > MAX_FRAMES) return false;
    *frames = (int32_t)count;
    return true;
}

static int command_render(int argc, char **argv) {
    if (asks_help(argc, argv)) {
        fputs(RENDER_USAGE, stdout);
        return 0;
    }
    const char *paths[2] = {};
    int path_count = 0;
    int32_t frames = DEMO_FRAMES;
    bool length_given = false;
    ChannelChoice channels = {};
    for (int i = 0; i < argc; i++) {
        int taken = take_length_option(argc, argv, &i, &frames, &length_given);
        if (!taken) taken = take_channel_option(argc, argv, &i, &channels);
        if (taken < 0) return EXIT_TROUBLE;
        if (taken) continue;
        if (argv[i][0] == '-' && argv[i][1] == '-') {
            return usage_error("unknown option", argv[i]);
        } else if (path_count < 2) {
            paths[path_count++] = argv[i];
        } else {
            return usage_error("render takes FILE and OUT.wav", nullptr);
        }
    }
    if (path_count != 2) return usage_error("render takes FILE and OUT.wav", nullptr);
    Song song;
    if (!read_song(paths[0], &song)) return EXIT_TROUBLE;
    int32_t problems = parse_and_report(&song);
    uint32_t mask = 0;
    bool heard = !problems && channel_mask_for(channels, song, &mask);
    free(song.text);
    if (problems) {
        fprintf(stderr, "orvanta-song: %s has problems: %s not written\n", song.name, paths[1]);
        return EXIT_PROBLEMS;
    }
    if (!heard) return EXIT_TROUBLE;
    synth.channel_mask.store(mask);
    return write_wav(paths[1], frames);
}

static int command_embedded(int argc, char **argv) {
    if (asks_help(argc, argv)) {
        fputs(EMBEDDED_USAGE, stdout);
        return 0;
    }
    if (argc != 0) return usage_error("embedded takes no arguments", nullptr);
    size_t length = strlen(embedded_song);
    if (fwrite(embedded_song, 1, length, stdout) != length || fflush(stdout) != 0) {
        fprintf(stderr, "orvanta-song: standard output: %s\n", strerror(errno));
        return EXIT_TROUBLE;
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "--version") == 0) return printf("orvanta-song %s\n", ORVANTA_VERSION) < 0;
    if (argc < 2) return usage_error("no command", nullptr);
    const char *command = argv[1];
    if (strcmp(command, "--help") == 0 || strcmp(command, "-h") == 0) {
        fputs(USAGE, stdout);
        return 0;
    }
    if (strcmp(command, "check") == 0) return command_check(argc - 2, argv + 2);
    if (strcmp(command, "render") == 0) return command_render(argc - 2, argv + 2);
    if (strcmp(command, "embedded") == 0) return command_embedded(argc - 2, argv + 2);
    if (strcmp(command, "stems") == 0) return command_stems(argc - 2, argv + 2);
    if (strcmp(command, "report") == 0) return command_report(argc - 2, argv + 2);
    if (strcmp(command, "play") == 0) return command_play(argc - 2, argv + 2);
    return usage_error("unknown command", command);
}
