// orvanta-song stems: one WAV per played channel, and the mix, so that a
// musician can hear, measure or remix every instrument on its own.
#include "out_file.h"
#include "song_tool.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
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
    "song no longer has are removed then. A full disk, an error, a stem that cannot\n"
    "be replaced or an interruption leaves the stems that were there as they were\n"
    "(a name like a stem's that is a folder is refused at once). A run killed\n"
    "outright leaves its hidden DIR/.stems.* folder; the next run into DIR clears\n"
    "it away, first moving in the rest of a set that was being moved in.\n"
    "\n"
    "Every channel is played in each render, unheard but for the one, so each stem\n"
    "is that channel exactly as it sounds in the mix. Each stem is rounded to 16\n"
    "bits on its own: where the mix never clamps, the stems add up to it within one\n"
    "unit of the last bit per channel, and one more for the mix's own rounding.\n";

// One set of stems: where each is written, then where it goes. While a run
// lives it holds a lock on its staging folder; a folder that no run holds
// is a dead run's, which the next run clears away (or, when the dead run had
// begun to move its set in, moves the rest of it in: a set is never left
// half old and half new).
struct StemSet {
    int32_t channels;
    int lock;                                   // the staging folder, locked; -1 until made
    char staging[PATH_MAX];                     // empty until made
    char staged[SYNTH_CHANNELS][PATH_MAX];      // [0] the mix, [j] channel j
    char placed[SYNTH_CHANNELS - 1][PATH_MAX];  // DIR/mix.wav, DIR/ch01.wav, ...; past `channels`, the stale
    char kept[SYNTH_CHANNELS - 1][PATH_MAX];    // where each earlier file waits until the set is in
    char complete[PATH_MAX];                    // the mark of a whole set whose moving in has begun
};

static const char STAGING_PREFIX[] = ".stems.";
static const char KEPT_PREFIX[] = "old-";
static const char COMPLETE_NAME[] = "complete";

// False when the name does not fit PATH_MAX (stage_set has made sure it does).
static bool stem_name(char *name, const char *folder, int32_t j, const char *prefix = "") {
    int n = j == 0 ? snprintf(name, PATH_MAX, "%s/%smix.wav", folder, prefix)
                   : snprintf(name, PATH_MAX, "%s/%sch%02d.wav", folder, prefix, j);
    return n >= 0 && n < PATH_MAX;
}

static void say(const char *path, int error) {
    fprintf(stderr, "orvanta-song: %s: %s\n", shown(path), out_strerror(error));
}

// A name the staging folder may hold: a stem, one being written (its name
// and a 6-character suffix), an earlier one kept, or the mark.
static bool is_staged_name(const char *name) {
    if (strcmp(name, COMPLETE_NAME) == 0) return true;
    if (strncmp(name, KEPT_PREFIX, sizeof KEPT_PREFIX - 1) == 0) name += sizeof KEPT_PREFIX - 1;
    size_t stem = strncmp(name, "mix.wav", 7) == 0 ? 7
                  : strncmp(name, "ch", 2) == 0 && isdigit((unsigned char)name[2]) && isdigit((unsigned char)name[3]) &&
                          strncmp(name + 4, ".wav", 4) == 0
                      ? 8
                      : 0;
    return stem && (name[stem] == '\0' || (name[stem] == '.' && strlen(name + stem) == 7));
}

// A dead run's staging folder `name` in `dir`: the rest of its set moved in
// when it had begun to (its mark), then whatever of the folder is its own
// removed, and the folder too when that leaves it empty. Kept while a run
// holds it.
static void clear_dead_staging(const char *dir, const char *name) {
    char folder[PATH_MAX];
    if (snprintf(folder, sizeof folder, "%s/%s", dir, name) >= PATH_MAX) return;
    int lock = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock < 0) return;
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
        close(lock);
        return;  // a live run's
    }
    // The mark, looked for inside the folder itself.
    if (faccessat(lock, COMPLETE_NAME, F_OK, 0) == 0) {
        for (int32_t j = 0; j < SYNTH_CHANNELS - 1; j++) {
            char from[PATH_MAX], to[PATH_MAX];
            if (stem_name(from, folder, j) && stem_name(to, dir, j)) rename(from, to);
        }
    }
    DIR *entries = fdopendir(dup(lock));
    for (dirent *entry; entries && (entry = readdir(entries)) != nullptr;)
        if (is_staged_name(entry->d_name)) unlinkat(lock, entry->d_name, 0);
    if (entries) closedir(entries);
    rmdir(folder);
    close(lock);
}

static void clear_dead_stagings(const char *dir) {
    DIR *entries = opendir(dir);
    if (!entries) return;
    for (dirent *entry; (entry = readdir(entries)) != nullptr;)
        if (strncmp(entry->d_name, STAGING_PREFIX, sizeof STAGING_PREFIX - 1) == 0)
            clear_dead_staging(dir, entry->d_name);
    closedir(entries);
}

// Makes the staging folder and names every file; EXIT_TROUBLE after saying why not.
static int stage_set(StemSet *set, const char *dir, int32_t channels) {
    set->channels = channels;
    set->staging[0] = '\0';
    set->lock = -1;
    if (strlen(dir) + sizeof "/.stems.XXXXXX/old-ch00.wav" > PATH_MAX) {
        say(dir, ENAMETOOLONG);
        return EXIT_TROUBLE;
    }
    // Every name the set replaces or removes: never the song's own, and
    // nothing but a file (or a link) is replaced.
    bool fit = true;
    for (int32_t j = 0; j < SYNTH_CHANNELS - 1; j++) {
        fit &= stem_name(set->placed[j], dir, j);
        struct stat info;
        int problem = out_names_input(set->placed[j]) ? OUT_IS_INPUT
                      : lstat(set->placed[j], &info) == 0 && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)
                          ? (S_ISDIR(info.st_mode) ? EISDIR : EEXIST)
                          : 0;
        if (problem) {
            say(set->placed[j], problem);
            return EXIT_TROUBLE;
        }
    }
    clear_dead_stagings(dir);
    char staging[PATH_MAX];
    snprintf(staging, sizeof staging, "%s/%sXXXXXX", dir, STAGING_PREFIX);
    if (!mkdtemp(staging)) {
        say(dir, errno);
        return EXIT_TROUBLE;
    }
    memcpy(set->staging, staging, sizeof staging);
    set->lock = open(staging, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (set->lock < 0 || flock(set->lock, LOCK_EX) != 0) {
        say(staging, errno);
        return EXIT_TROUBLE;
    }
    for (int32_t j = 0; j <= channels; j++) fit &= stem_name(set->staged[j], staging, j);
    for (int32_t j = 0; j < SYNTH_CHANNELS - 1; j++) fit &= stem_name(set->kept[j], staging, j, KEPT_PREFIX);
    fit &= snprintf(set->complete, PATH_MAX, "%s/%s", staging, COMPLETE_NAME) < PATH_MAX;
    if (!fit) {
        say(dir, ENAMETOOLONG);
        return EXIT_TROUBLE;
    }
    return 0;
}

// Puts back what commit_set had moved when a later step failed: the new
// stems into the staging folder, the earlier files where they were.
static void undo_commit(StemSet *set, int32_t moved_in, int32_t moved_aside) {
    for (int32_t j = moved_in - 1; j >= 0; j--) rename(set->placed[j], set->staged[j]);
    for (int32_t j = 0; j < moved_aside; j++) rename(set->kept[j], set->placed[j]);
    unlink(set->complete);
}

// Moves the whole set into DIR in place of the earlier one, the stems of
// channels the song no longer has removed: the earlier files go aside into
// the staging folder first, so that one that cannot be moved (an immutable
// file, say) leaves everything as it was.
static int commit_set(StemSet *set) {
    int mark = open(set->complete, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (mark < 0) {
        say(set->complete, errno);
        return EXIT_TROUBLE;
    }
    close(mark);
    int32_t aside = 0, in = 0;
    for (; aside < SYNTH_CHANNELS - 1; aside++) {
        struct stat info;
        bool there = lstat(set->placed[aside], &info) == 0;
        if (there && rename(set->placed[aside], set->kept[aside]) != 0) {
            say(set->placed[aside], errno);
            undo_commit(set, 0, aside);
            return EXIT_TROUBLE;
        }
    }
    for (; in <= set->channels; in++)
        if (rename(set->staged[in], set->placed[in]) != 0) {
            say(set->placed[in], errno);
            undo_commit(set, in, aside);
            return EXIT_TROUBLE;
        }
    return 0;
}

// Removes the staging folder with whatever is left in it (the earlier files
// once the set is in, the new ones otherwise).
static void drop_staged(StemSet *set) {
    if (!set->staging[0]) return;
    for (int32_t j = 0; j <= set->channels; j++) unlink(set->staged[j]);
    for (int32_t j = 0; j < SYNTH_CHANNELS - 1; j++) unlink(set->kept[j]);
    unlink(set->complete);
    rmdir(set->staging);
    if (set->lock >= 0) close(set->lock);
    set->lock = -1;
    set->staging[0] = '\0';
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
    if (!section_frames(COMMAND, options, true, &first, &end)) {
        song_file_free(&song);
        return EXIT_TROUBLE;
    }
    bool made = mkdir(dir, 0777) == 0;
    if (!made && errno != EEXIST) {
        say(dir, errno);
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
    if (status || out_signal()) {
        if (made) rmdir(dir);  // the folder this run made, left empty
        if (!out_signal())
            fprintf(stderr, "orvanta-song: %s: no stems written, those there are as they were\n", shown(dir));
    }
    song_file_free(&song);
    return out_signal() ? 128 + out_signal() : status;
}
