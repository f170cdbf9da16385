// orvanta-song stems: one WAV per played channel, and the mix, so that a
// musician can hear, measure or remix every instrument on its own.
#include "song_tool.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static const char STEMS_USAGE[] =
    "usage: orvanta-song stems FILE DIR [--frames N | --seconds S]\n"
    "\n"
    "Renders the song text FILE ('-' for standard input) once per played channel,\n"
    "with only that channel heard, into DIR/ch01.wav, DIR/ch02.wav, ..., and the\n"
    "whole mix into DIR/mix.wav, all of the same length (the demo's by default;\n"
    "--frames and --seconds as in 'render'). DIR is made if it does not exist.\n"
    "\n"
    "Every channel is played in each render, unheard but for the one, so each stem\n"
    "is that channel exactly as it sounds in the mix. Each stem is rounded to 16\n"
    "bits on its own: where the mix never clamps, the stems add up to it within one\n"
    "unit of the last bit per channel, and one more for the mix's own rounding.\n";

int command_stems(int argc, char **argv) {
    static const char COMMAND[] = "orvanta-song stems";
    if (asks_help(argc, argv)) {
        fputs(STEMS_USAGE, stdout);
        return 0;
    }
    const char *paths[2] = {};
    int path_count = 0;
    int32_t frames = DEMO_FRAMES;
    bool length_given = false;
    for (int i = 0; i < argc; i++) {
        int taken = take_length_option(COMMAND, argc, argv, &i, &frames, &length_given);
        if (taken < 0) return EXIT_TROUBLE;
        if (taken) continue;
        if (is_option(argv[i])) return usage_error(COMMAND, "unknown option '%s'", argv[i]);
        if (path_count == 2) return usage_error(COMMAND, "stems takes FILE and DIR; a third: '%s'", argv[i]);
        paths[path_count++] = argv[i];
    }
    if (path_count != 2) return usage_error(COMMAND, "stems takes FILE and DIR");
    const char *dir = paths[1];

    SongFile song;
    if (!song_file_read(&song, paths[0], "orvanta-song")) return EXIT_TROUBLE;
    if (parse_and_report(&song)) {
        fprintf(stderr, "orvanta-song: %s has problems: no stems written\n", song.name);
        song_file_free(&song);
        return EXIT_PROBLEMS;
    }
    if (mkdir(dir, 0777) != 0 && errno != EEXIST) {
        fprintf(stderr, "orvanta-song: %s: %s\n", dir, strerror(errno));
        song_file_free(&song);
        return EXIT_TROUBLE;
    }
    int32_t channels = played_channels();
    size_t room = strlen(dir) + 16;
    char *out = (char *)malloc(room);
    int status = out ? 0 : EXIT_TROUBLE;
    // The mix first, then channel by channel; every render starts afresh.
    for (int32_t j = 0; j <= channels && status == 0; j++) {
        song_start(song);
        if (j == 0) {
            snprintf(out, room, "%s/mix.wav", dir);
        } else {
            synth.channel_mask.store(1u << j);
            snprintf(out, room, "%s/ch%02d.wav", dir, j);
        }
        status = write_wav(out, frames);
    }
    if (!out) fprintf(stderr, "orvanta-song: out of memory\n");
    free(out);
    song_file_free(&song);
    return status;
}
