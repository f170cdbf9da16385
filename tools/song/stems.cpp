// orvanta-song stems: one WAV per played channel, and the mix, so that a
// musician can hear, measure or remix every instrument on its own.
#include "out_file.h"
#include "song_tool.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char STEMS_USAGE[] =
    "usage: orvanta-song stems FILE DIR [--from POS] [--to POS | --frames N | --seconds S]\n"
    "\n"
    "Renders the song text FILE ('-' for standard input) once per played channel,\n"
    "with only that channel heard, into DIR/ch01.wav, DIR/ch02.wav, ..., and the\n"
    "whole mix into DIR/mix.wav, all of the same section (the demo's length by\n"
    "default; --from, --to, --frames and --seconds as in 'render'). DIR is made if\n"
    "it does not exist.\n"
    "\n"
    "The files are one set: they are written into a folder of their own inside DIR\n"
    "and moved in together once all are complete, and the stems of channels the\n"
    "song no longer has are removed then. A full disk, an error or an interruption\n"
    "leaves the stems that were there as they were.\n"
    "\n"
    "Every channel is played in each render, unheard but for the one, so each stem\n"
    "is that channel exactly as it sounds in the mix. Each stem is rounded to 16\n"
    "bits on its own: where the mix never clamps, the stems add up to it within one\n"
    "unit of the last bit per channel, and one more for the mix's own rounding.\n";

// One set of stems: where each is written, then where it goes.
struct StemSet {
    int32_t channels;
    char staging[PATH_MAX];                     // empty until made
    char staged[SYNTH_CHANNELS][PATH_MAX];      // [0] the mix, [j] channel j
    char placed[SYNTH_CHANNELS - 1][PATH_MAX];  // DIR/mix.wav, DIR/ch01.wav, ...; past `channels`, the stale
};

// False when the name does not fit PATH_MAX (stage_set has made sure it does).
static bool stem_name(char *name, const char *folder, int32_t j) {
    int n =
        j == 0 ? snprintf(name, PATH_MAX, "%s/mix.wav", folder) : snprintf(name, PATH_MAX, "%s/ch%02d.wav", folder, j);
    return n >= 0 && n < PATH_MAX;
}

// Makes the staging folder and names every file; EXIT_TROUBLE after saying why not.
static int stage_set(StemSet *set, const char *dir, int32_t channels) {
    set->channels = channels;
    set->staging[0] = '\0';
    if (strlen(dir) + sizeof "/.stems.XXXXXX/ch00.wav" > PATH_MAX) {
        fprintf(stderr, "orvanta-song: %s: %s\n", dir, strerror(ENAMETOOLONG));
        return EXIT_TROUBLE;
    }
    // Every name the set replaces or removes, and never the song's own.
    bool fit = true;
    for (int32_t j = 0; j < SYNTH_CHANNELS - 1; j++) {
        fit &= stem_name(set->placed[j], dir, j);
        if (out_names_input(set->placed[j])) {
            fprintf(stderr, "orvanta-song: %s: %s\n", set->placed[j], out_strerror(OUT_IS_INPUT));
            return EXIT_TROUBLE;
        }
    }
    char staging[PATH_MAX];
    snprintf(staging, sizeof staging, "%s/.stems.XXXXXX", dir);
    if (!mkdtemp(staging)) {
        fprintf(stderr, "orvanta-song: %s: %s\n", dir, strerror(errno));
        return EXIT_TROUBLE;
    }
    memcpy(set->staging, staging, sizeof staging);
    for (int32_t j = 0; j <= channels; j++) fit &= stem_name(set->staged[j], staging, j);
    if (!fit) {
        fprintf(stderr, "orvanta-song: %s: %s\n", dir, strerror(ENAMETOOLONG));
        return EXIT_TROUBLE;
    }
    return 0;
}

// Moves the whole set into DIR and removes the stems of channels the song no
// longer has.
static int commit_set(StemSet *set) {
    for (int32_t j = 0; j <= set->channels; j++)
        if (rename(set->staged[j], set->placed[j]) != 0) {
            fprintf(stderr, "orvanta-song: %s: %s\n", set->placed[j], strerror(errno));
            return EXIT_TROUBLE;
        }
    for (int32_t j = set->channels + 1; j < SYNTH_CHANNELS - 1; j++)
        if (unlink(set->placed[j]) != 0 && errno != ENOENT) {
            fprintf(stderr, "orvanta-song: %s: %s\n", set->placed[j], strerror(errno));
            return EXIT_TROUBLE;
        }
    return 0;
}

// Removes whatever of the staging folder is left.
static void drop_staged(StemSet *set) {
    if (!set->staging[0]) return;
    for (int32_t j = 0; j <= set->channels; j++) unlink(set->staged[j]);
    rmdir(set->staging);
}

int command_stems(int argc, char **argv) {
    static const char COMMAND[] = "orvanta-song stems";
    if (asks_help(argc, argv)) {
        fputs(STEMS_USAGE, stdout);
        return 0;
    }
    static const option OPTIONS[] = {{"frames", required_argument, nullptr, OPT_FRAMES},
                                     {"seconds", required_argument, nullptr, OPT_SECONDS},
                                     {"from", required_argument, nullptr, OPT_FROM},
                                     {"to", required_argument, nullptr, OPT_TO},
                                     {}};
    const char *paths[2] = {};
    SongOptions options = song_options();
    if (int trouble = scan_two_operands(COMMAND, argc, argv, OPTIONS, "stems takes FILE and DIR", &options, paths))
        return trouble;
    const char *dir = paths[1];

    SongFile song;
    int loaded = load_song(&song, paths[0], "no stems written");
    if (loaded) {
        song_file_free(&song);
        return loaded;
    }
    int64_t first;
    int32_t end;
    if (!section_frames(COMMAND, options, false, &first, &end)) {
        song_file_free(&song);
        return EXIT_TROUBLE;
    }
    if (mkdir(dir, 0777) != 0 && errno != EEXIST) {
        fprintf(stderr, "orvanta-song: %s: %s\n", dir, strerror(errno));
        song_file_free(&song);
        return EXIT_TROUBLE;
    }
    // The set is written into a folder of its own inside DIR and moved in
    // only once whole; a signal meanwhile is noted, and acted on once the set
    // is either all in place or all gone.
    out_note_signals();
    static StemSet set;
    int status = stage_set(&set, dir, played_channels());
    for (int32_t j = 0; j <= set.channels && status == 0 && !out_signal(); j++) {
        song_start(song);
        if (j) synth.channel_mask.store(1u << j);
        mix_silently_to(first);
        status = write_wav(set.staged[j], end - (int32_t)first);
    }
    if (status == 0 && !out_signal()) status = commit_set(&set);
    drop_staged(&set);
    if (status && !out_signal())
        fprintf(stderr, "orvanta-song: %s: no stems written, those there are as they were\n", dir);
    song_file_free(&song);
    return out_signal() ? 128 + out_signal() : status;
}
