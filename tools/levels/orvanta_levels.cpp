// orvanta-levels: how loud the song is, measured with the demo's own mixer.
//
//     orvanta-levels [FILE]
//
// Renders the embedded song (or the song text FILE, '-' for standard input)
// over the demo's length in device-sized calls, as the audio device asks for
// them, and prints the share of samples at the clamp, the RMS level of every
// bar, the silent bars and how the song ends. Exit status: 0 all within
// bounds, 1 a bound is broken or the song has problems, 2 usage or I/O error.
#include "big_endian.h"
#include "song_file.h"
#include "synth.h"
#include "usage.h"
#include "visuals.h"  // the demo's end point

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

enum {
    SAMPLE_RATE = AUDIO_SAMPLE_RATE,
    DEMO_CALLS = DEMO_DEVICE_BUFFERS,  // the device buffers the demo plays up to its end point
    DEMO_FRAMES = DEMO_CALLS * AUDIO_FRAMES,
    // One block is 16 rows: one bar, 1.92 s, the unit in which the visuals
    // change scene.
    BLOCK_FRAMES = 16 * SONG_ROW_FRAMES,
    BLOCKS = DEMO_FRAMES / BLOCK_FRAMES + 1,  // the last one partial
    CLAMPED_SAMPLE = 32766,                   // what a sum of +-3.0 or more becomes
    // The song ends before the demo does: its last two whole blocks before
    // the end row fade against the four before them, and so does its last
    // half second.
    END_BLOCK = DEMO_END_ROW * SONG_ROW_FRAMES / BLOCK_FRAMES,
    ENDING_BLOCKS = 2,
    BEFORE_ENDING_BLOCKS = 4,
    END_FRAME = DEMO_END_ROW * SONG_ROW_FRAMES,
    LAST_FRAMES = SAMPLE_RATE / 2,
};
static_assert(END_BLOCK * BLOCK_FRAMES == END_FRAME, "the demo ends on a bar line");

// Bounds the soundtrack keeps.
static const double MAX_CLAMP_PERCENT = 0.01;
static const double QUIETEST_DBFS = -30.0;  // every block before the ending
static const double LOUDEST_DBFS = -10.0;
static const double SETTLE_SECONDS = 4.0;  // blocks ending before this are not judged
static const double ENDING_DROP_DB = 6.0;  // the ending below the four blocks before it
static const double LAST_DBFS = -30.0;     // the last half second before the end row
static const double FULL_SCALE = 32768.0;

static const char USAGE[] =  // printf: the block's length in seconds
    "usage: orvanta-levels [FILE]\n"
    "       orvanta-levels --version\n"
    "Renders the embedded song, or the song text FILE ('-' for standard input), over\n"
    "the demo's length and prints its clamp share, the RMS level of every %.2f s\n"
    "block, silent blocks and how the song ends.\n"
    "Exit status: 0 within bounds, 1 out of bounds or a bad song, 2 usage or I/O error.\n";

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

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "--version") == 0) return printf("orvanta-levels %s\n", ORVANTA_VERSION) < 0;
    if (asks_help(argc - 1, argv + 1)) {
        printf(USAGE, (double)BLOCK_FRAMES / SAMPLE_RATE);
        return 0;
    }
    const char *path = nullptr;
    for (int i = 1; i < argc; i++) {
        if (is_option(argv[i])) return usage_error("orvanta-levels", "unknown option '%s'", argv[i]);
        if (path) return usage_error("orvanta-levels", "one FILE at most; a second: '%s'", argv[i]);
        path = argv[i];
    }
    SongFile song = {"embedded song", embedded_song, strlen(embedded_song), 0, false};
    if (path && !song_file_read(&song, path, "orvanta-levels")) return EXIT_TROUBLE;
    synth_init(SAMPLE_RATE);
    song_parse(song.text);
    if (song_report(&song, nullptr, 0)) return EXIT_PROBLEMS;

    static int16_t buffer[AUDIO_VALUES];
    static double block_squares[BLOCKS];
    static int32_t block_frames[BLOCKS];
    static bool block_sounds[BLOCKS];
    double last_squares = 0;
    long long clamped = 0;
    for (int32_t call = 0; call < DEMO_CALLS; call++) {
        mix_frames(buffer, AUDIO_FRAMES);
        for (int32_t i = 0; i < AUDIO_FRAMES; i++) {
            int32_t frame = call * AUDIO_FRAMES + i;
            int32_t block = frame / BLOCK_FRAMES;
            bool last = frame >= END_FRAME - LAST_FRAMES && frame < END_FRAME;
            block_frames[block]++;
            for (int c = 0; c < 2; c++) {
                int32_t s = big_endian(buffer[2 * i + c]);
                if (s == CLAMPED_SAMPLE || s == -CLAMPED_SAMPLE) clamped++;
                if (s) block_sounds[block] = true;
                block_squares[block] += (double)s * s;
                if (last) last_squares += (double)s * s;
            }
        }
    }

    const long long samples = 2LL * DEMO_FRAMES;
    double clamp_percent = 100.0 * (double)clamped / (double)samples;
    printf("%s: %d frames in %d calls of %d\n", song.name, DEMO_FRAMES, DEMO_CALLS, AUDIO_FRAMES);
    printf("clamped: %lld of %lld samples, %.*f%% (at most %.2f%%)\n", clamped, samples,
           decimals_apart(clamp_percent, MAX_CLAMP_PERCENT, 4), clamp_percent, MAX_CLAMP_PERCENT);
    printf("block  start   RMS dBFS\n");
    double quietest = 0, loudest = -1000;
    int quietest_block = -1, loudest_block = -1, silent = 0;
    for (int b = 0; b < BLOCKS; b++) {
        if (!block_frames[b]) continue;
        double start = (double)b * BLOCK_FRAMES / SAMPLE_RATE;
        double rms = sqrt(block_squares[b] / (2.0 * block_frames[b]));
        double dbfs = rms > 0 ? 20.0 * log10(rms / FULL_SCALE) : -INFINITY;
        bool whole = block_frames[b] == BLOCK_FRAMES;
        bool ending = b >= END_BLOCK - ENDING_BLOCKS;
        bool judged = whole && !ending && start + (double)BLOCK_FRAMES / SAMPLE_RATE > SETTLE_SECONDS;
        if (!block_sounds[b] && !ending) silent++;
        printf("%5d %6.2f s %7.1f%s%s\n", b, start, dbfs,
               !whole   ? "  (partial, not judged)"
               : ending ? "  (the ending)"
                        : "",
               block_sounds[b] || ending ? "" : "  SILENT");
        if (!judged) continue;
        if (quietest_block < 0 || dbfs < quietest) quietest = dbfs, quietest_block = b;
        if (loudest_block < 0 || dbfs > loudest) loudest = dbfs, loudest_block = b;
    }
    printf(
        "after %.0f s, before the ending: quietest block %d at %.*f dBFS, loudest block %d at %.*f dBFS "
        "(bounds %.0f to %.0f)\n",
        SETTLE_SECONDS, quietest_block, decimals_apart(quietest, QUIETEST_DBFS, 1), quietest, loudest_block,
        decimals_apart(loudest, LOUDEST_DBFS, 1), loudest, QUIETEST_DBFS, LOUDEST_DBFS);
    printf("silent blocks before the ending: %d\n", silent);

    // The ending: mean power of its blocks against the four before them.
    double before = 0, ending = 0;
    for (int b = END_BLOCK - ENDING_BLOCKS - BEFORE_ENDING_BLOCKS; b < END_BLOCK; b++)
        (b < END_BLOCK - ENDING_BLOCKS ? before : ending) += block_squares[b];
    before /= 2.0 * BEFORE_ENDING_BLOCKS * BLOCK_FRAMES;
    ending /= 2.0 * ENDING_BLOCKS * BLOCK_FRAMES;
    double drop = 10.0 * log10(before / (ending > 0 ? ending : 1e-12));
    double last_rms = sqrt(last_squares / (2.0 * LAST_FRAMES));
    double last_dbfs = last_rms > 0 ? 20.0 * log10(last_rms / FULL_SCALE) : -INFINITY;
    printf(
        "ending: blocks %d-%d %.*f dB below blocks %d-%d (at least %.0f); the last half second at %.*f dBFS "
        "(below %.0f)\n",
        END_BLOCK - ENDING_BLOCKS, END_BLOCK - 1, decimals_apart(drop, ENDING_DROP_DB, 1), drop,
        END_BLOCK - ENDING_BLOCKS - BEFORE_ENDING_BLOCKS, END_BLOCK - ENDING_BLOCKS - 1, ENDING_DROP_DB,
        decimals_apart(last_dbfs, LAST_DBFS, 1), last_dbfs, LAST_DBFS);
    bool within = clamp_percent <= MAX_CLAMP_PERCENT && quietest >= QUIETEST_DBFS && loudest <= LOUDEST_DBFS &&
                  silent == 0 && drop >= ENDING_DROP_DB && last_dbfs < LAST_DBFS;
    printf("%s\n", within ? "within bounds" : "OUT OF BOUNDS");
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "orvanta-levels: standard output: %s\n", strerror(errno ? errno : EIO));
        return EXIT_TROUBLE;
    }
    if (path) song_file_free(&song);
    return within ? 0 : EXIT_PROBLEMS;
}
