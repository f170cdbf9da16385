// orvanta-levels: whether a song keeps the soundtrack's bounds.
//
//     orvanta-levels [--bounds=TABLE] [FILE]
//
// Mixes the embedded song (or the song text FILE, '-' for standard input)
// over the demo's length as the audio device asks for it, measures it with
// the code of orvanta-song report (the same figures, to the last digit), and
// judges those figures against the bounds table built in
// (data/soundtrack_bounds.txt) or TABLE. Exit status: 0 all within bounds,
// 1 a bound is broken or the song has problems, 2 usage or I/O error.
#include "bounds.h"
#include "report.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char TOOL[] = "orvanta-levels";

enum {
    DEMO_CALLS = DEMO_DEVICE_BUFFERS,  // the device buffers the demo plays up to its end point
    BOUNDS_MAX_BYTES = 1 << 16,        // a table is a few dozen lines
};

static const char USAGE[] =  // printf: the bar's length in seconds, the memory limit in MiB
    "usage: orvanta-levels [--bounds=TABLE] [FILE]\n"
    "       orvanta-levels --version\n"
    "Mixes the embedded song, or the song text FILE ('-' for standard input), over\n"
    "the demo's length as the demo plays it, and judges it against the bounds the\n"
    "soundtrack keeps: the share of samples at the clamp, the integrated loudness,\n"
    "the loudness of every %.2f s bar after the first seconds and before the\n"
    "ending, silent bars, and how the song ends (its last two bars against the four\n"
    "before them, and its last half second). The figures are those of\n"
    "'orvanta-song report' (EBU R128 loudness through libebur128).\n"
    "\n"
    "  --bounds=TABLE  judge against the bounds in TABLE instead of the ones built\n"
    "                  in (data/soundtrack_bounds.txt, which says what each is)\n"
    "\n"
    "Songs whose instruments and echoes would take more than %d MiB are refused,\n"
    "as orvanta-song refuses them.\n"
    "Exit status: 0 within bounds, 1 out of bounds or a bad song, 2 usage or I/O error.\n";

struct LevelsOptions {
    const char *path;    // the song, or null for the embedded one
    const char *bounds;  // the bounds table, or null for the one built in
};

// Fills *o from the command line. Returns -1 to go on, else the exit status
// (0 after --help or --version).
static int read_options(int argc, char **argv, LevelsOptions *o) {
    *o = {};
    if (asks_help(argc - 1, argv + 1)) {
        printf(USAGE, (double)ROWS_PER_BAR * SONG_ROW_FRAMES / SAMPLE_RATE, (int)RENDER_MEMORY_LIMIT_MIB);
        return 0;
    }
    enum { OPT_BOUNDS = ARG_FIRST_OPTION, OPT_VERSION };
    static const option OPTIONS[] = {
        {"bounds", required_argument, nullptr, OPT_BOUNDS}, {"version", no_argument, nullptr, OPT_VERSION}, {}};
    ArgScan scan = arg_scan(TOOL, argc, argv, OPTIONS);
    for (int code; (code = next_arg(&scan)) != ARG_END;) {
        if (code == ARG_ERROR) return EXIT_TROUBLE;
        if (code == OPT_VERSION) return printf("orvanta-levels %s\n", ORVANTA_VERSION) < 0 ? EXIT_TROUBLE : 0;
        if (code == OPT_BOUNDS) {
            o->bounds = scan.value;
        } else if (o->path) {
            return usage_error(TOOL, "one FILE at most; a second: '%s'", shown(scan.value));
        } else {
            o->path = scan.value;
        }
    }
    return -1;
}

// The bounds built in, or those of the table at `path`; false after saying why.
static bool load_bounds(const char *path, SoundtrackBounds *bounds) {
    if (!path) return bounds_read(soundtrack_bounds, "data/soundtrack_bounds.txt", TOOL, bounds);
    static char text[BOUNDS_MAX_BYTES + 1];
    FILE *f = fopen(path, "rb");
    size_t size = f ? fread(text, 1, sizeof text, f) : 0;
    bool failed = !f || ferror(f);
    int error = errno;
    if (f) fclose(f);
    if (failed) {
        fprintf(stderr, "%s: %s: %s\n", TOOL, shown(path), strerror(error ? error : EIO));
        return false;
    }
    if (size > BOUNDS_MAX_BYTES) {
        fprintf(stderr, "%s: %s: larger than %d KiB, too large for a bounds table\n", TOOL, shown(path),
                BOUNDS_MAX_BYTES >> 10);
        return false;
    }
    if (memchr(text, '\0', size)) {
        fprintf(stderr, "%s: %s: holds a NUL byte: not a bounds table\n", TOOL, shown(path));
        return false;
    }
    text[size] = '\0';
    return bounds_read(text, path, TOOL, bounds);
}

// Reads the song as the demo does and prints its problems; refuses it, as
// orvanta-song does, when its instruments and echoes would take more than
// RENDER_MEMORY_LIMIT_MIB once rendered. With no problem the synthesizer is
// left started on it. Returns the number of problems.
static int32_t start_song(const SongFile &song) {
    static SynthState checked;  // the check's own record: nothing is allocated for it
    static SongProblem found[SONG_MAX_PROBLEMS];
    int32_t count = song_file_check(song, &checked, found, TOOL);
    int32_t problems = song_report(&song, nullptr, 0, found, count);
    if (problems) return problems;
    if (!song_memory_allowed(song, &checked, TOOL)) return 1;
    return song_file_start(song, TOOL) ? song_report(&song, nullptr, 0) : 0;
}

// Mixes the started song over the demo's length and measures it as
// orvanta-song report does.
static void measure(Report *r, const SongFile &song) {
    r->tool = TOOL;
    r->without_curves = true;  // no plot here, and the loudness range is not a bound
    r->song = song.name;
    r->frames = DEMO_CALLS * AUDIO_FRAMES;
    r->row_length = synth.row_length > 0 ? synth.row_length : SONG_ROW_FRAMES;
    int16_t *mix = (int16_t *)report_calloc(*r, 2 * (size_t)r->frames, sizeof(int16_t));
    mix_host(mix, r->frames);
    r->mix = mix;
    measure_mix(r);
}

// The fewest decimals (at least `least`) that show `value` on its own side
// of `bound`, so that a figure just past a bound never prints as the bound.
static int decimals_apart(double value, double bound, int least) {
    int decimals = least;
    for (; decimals < 9 && value != bound; decimals++) {
        char a[64], b[64];
        snprintf(a, sizeof a, "%.*f", decimals, value);
        snprintf(b, sizeof b, "%.*f", decimals, bound);
        if (strcmp(a, b) != 0) break;
    }
    return decimals;
}

static const char *mark(bool within) { return within ? "" : "  OUT OF BOUNDS"; }

// A bar is judged when it is whole, ends after the settling seconds and lies
// before the ending.
static bool bar_judged(const Report &r, const SoundtrackBounds &b, int32_t bar) {
    int64_t end = (int64_t)(bar + 1) * r.bar_frames;
    return r.bars[bar].whole && (double)end > b.settle_seconds * SAMPLE_RATE && end <= r.ending.first;
}

static bool before_ending(const Report &r, int32_t bar) { return (int64_t)(bar + 1) * r.bar_frames <= r.ending.first; }

// Every bar's loudness, then the quietest and loudest judged and the silent
// ones. Returns whether they keep their bounds.
static bool judge_bars(const Report &r, const SoundtrackBounds &b) {
    printf("  bar   start  loudness LUFS\n");
    int32_t quietest = -1, loudest = -1, silent = 0;
    for (int32_t k = 0; k < r.bar_count; k++) {
        const BarFigures &f = r.bars[k];
        bool judged = bar_judged(r, b, k);
        if (f.silent && before_ending(r, k)) silent++;
        printf("%5d %7.2f s", k, (double)k * r.bar_frames / SAMPLE_RATE);
        if (isfinite(f.loudness))
            printf(" %7.1f", f.loudness);
        else
            printf(" %7s", "silent");
        printf("%s%s\n",
               !f.whole               ? "  (partial, not judged)"
               : !before_ending(r, k) ? "  (the ending)"
               : !judged              ? "  (settling, not judged)"
                                      : "",
               f.silent && before_ending(r, k) ? "  SILENT" : "");
        if (!judged) continue;
        if (quietest < 0 || !(f.loudness >= r.bars[quietest].loudness)) quietest = k;
        if (loudest < 0 || f.loudness > r.bars[loudest].loudness) loudest = k;
    }
    if (quietest < 0) {
        printf("no bar to judge after %g s and before the ending%s\n", b.settle_seconds, mark(false));
        return false;
    }
    double low = r.bars[quietest].loudness, high = r.bars[loudest].loudness;
    bool loudness_within = low >= b.bar_loudness_lufs_min && high <= b.bar_loudness_lufs_max;
    printf("after %g s, before the ending: quietest bar %d at ", b.settle_seconds, quietest);
    if (isfinite(low))
        printf("%.*f LUFS", decimals_apart(low, b.bar_loudness_lufs_min, 1), low);
    else
        printf("silence");
    printf(", loudest bar %d at %.*f LUFS (bounds %g to %g)%s\n", loudest,
           decimals_apart(high, b.bar_loudness_lufs_max, 1), high, b.bar_loudness_lufs_min, b.bar_loudness_lufs_max,
           mark(loudness_within));
    bool silence_within = silent <= b.silent_bars_max;
    printf("silent bars before the ending: %d (at most %g)%s\n", silent, b.silent_bars_max, mark(silence_within));
    return loudness_within && silence_within;
}

// The last two bars against the four before them, and the last half second.
static bool judge_ending(const Report &r, const SoundtrackBounds &b) {
    const EndingFigures &e = r.ending;
    if (!e.measured) {
        printf("ending: not reached%s\n", mark(false));
        return false;
    }
    bool within = e.drop >= b.ending_drop_lu_min && e.last_half_second <= b.ending_last_half_second_dbfs_max;
    printf("ending: bars %lld-%lld ", (long long)(e.first / r.bar_frames), (long long)((e.end - 1) / r.bar_frames));
    if (isinf(e.drop) && e.drop > 0)
        printf("silent after");
    else if (isnan(e.drop))  // silence below silence: no drop to measure
        printf("silent, as are");
    else
        printf("%.*f LU below", decimals_apart(e.drop, b.ending_drop_lu_min, 1), e.drop);
    printf(" bars %lld-%lld (at least %g); the last half second at ", (long long)(e.before_first / r.bar_frames),
           (long long)((e.first - 1) / r.bar_frames), b.ending_drop_lu_min);
    if (isfinite(e.last_half_second))
        printf("%.*f dBFS", decimals_apart(e.last_half_second, b.ending_last_half_second_dbfs_max, 1),
               e.last_half_second);
    else
        printf("silence");
    printf(" (at most %g)%s\n", b.ending_last_half_second_dbfs_max, mark(within));
    return within;
}

// Prints the figures against their bounds; returns whether all are kept.
static bool judge(const Report &r, const SoundtrackBounds &b) {
    printf("%s: %d frames in %d calls of %d\n", shown(r.song), r.frames, (int)DEMO_CALLS, (int)AUDIO_FRAMES);
    const long long samples = 2LL * r.frames;
    double share = (double)r.clamped / (double)samples;
    bool clamps = share <= b.clamped_share_max;
    printf("clamped: %lld of %lld samples, %.*f%% (at most %g%%)%s\n", (long long)r.clamped, samples,
           decimals_apart(100.0 * share, 100.0 * b.clamped_share_max, 4), 100.0 * share, 100.0 * b.clamped_share_max,
           mark(clamps));
    bool integrated = r.integrated >= b.integrated_lufs_min && r.integrated <= b.integrated_lufs_max;
    double nearer_bound = fabs(r.integrated - b.integrated_lufs_min) < fabs(r.integrated - b.integrated_lufs_max)
                              ? b.integrated_lufs_min
                              : b.integrated_lufs_max;
    printf("integrated loudness: ");
    if (isfinite(r.integrated))
        printf("%.*f LUFS", decimals_apart(r.integrated, nearer_bound, 1), r.integrated);
    else
        printf("silence");
    printf(" (bounds %g to %g)%s\n", b.integrated_lufs_min, b.integrated_lufs_max, mark(integrated));
    bool bars = judge_bars(r, b);
    bool ending = judge_ending(r, b);
    return clamps && integrated && bars && ending;
}

int main(int argc, char **argv) {
    LevelsOptions options;
    int status = read_options(argc, argv, &options);
    if (status >= 0) return status;
    SoundtrackBounds bounds;
    if (!load_bounds(options.bounds, &bounds)) return EXIT_TROUBLE;
    SongFile song = {"embedded song", embedded_song, strlen(embedded_song), 0, false};
    if (options.path && !song_file_read(&song, options.path, TOOL)) return EXIT_TROUBLE;
    if (start_song(song)) return EXIT_PROBLEMS;

    static Report report;
    measure(&report, song);
    bool within = judge(report, bounds);
    printf("%s\n", within ? "within bounds" : "OUT OF BOUNDS");
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "%s: standard output: %s\n", TOOL, strerror(errno ? errno : EIO));
        return EXIT_TROUBLE;
    }
    free((void *)report.mix);
    report_free(&report);
    if (options.path) song_file_free(&song);
    return within ? 0 : EXIT_PROBLEMS;
}
