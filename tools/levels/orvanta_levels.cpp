// orvanta-levels: how loud the song is, measured with the demo's own mixer.
//
//     orvanta-levels [FILE]
//
// Renders the embedded song (or the song text FILE) over the demo's length in
// 1024-frame calls, as the audio device asks for them, and prints the share of
// samples at the clamp, the RMS level of every 1.92 s block, the silent blocks
// and how the song ends. Exit status: 0 all within bounds, 1 a bound is broken
// or the song has problems, 2 usage or I/O error.
#include "synth.h"
#include "visuals.h"  // the demo's end point

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum {
    SAMPLE_RATE = 44100,
    // The demo stops once its position reaches row 1184 (1184 rows of 5292
    // frames plus the one device buffer the position lags by); the device has
    // then taken 6120 whole buffers.
    DEMO_CALLS = 6120,
    DEMO_FRAMES = DEMO_CALLS * AUDIO_FRAMES,
    // One block is 16 rows of 5292 frames: one bar, 1.92 s, the unit in
    // which the visuals change scene.
    BLOCK_FRAMES = 16 * 5292,
    BLOCKS = DEMO_FRAMES / BLOCK_FRAMES + 1,   // the last one partial
    CLAMPED_SAMPLE = 32766,                    // what a sum of +-3.0 or more becomes
    MAX_SONG_BYTES = 1 << 20,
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
static const double SETTLE_SECONDS = 4.0;   // blocks ending before this are not judged
static const double ENDING_DROP_DB = 6.0;   // the ending below the four blocks before it
static const double LAST_DBFS = -30.0;      // the last half second before the end row
static const double FULL_SCALE = 32768.0;

static int16_t host_order(int16_t big_endian) {
    uint16_t u = (uint16_t)big_endian;
    const uint16_t probe = 1;
    if (*(const uint8_t *)&probe == 1) u = (uint16_t)((u >> 8) | (u << 8));
    return (int16_t)u;
}

static char *read_song(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f) return nullptr;
    char *text = (char *)malloc(MAX_SONG_BYTES + 1);
    size_t n = fread(text, 1, MAX_SONG_BYTES + 1, f);
    bool bad = ferror(f) || n > MAX_SONG_BYTES;
    fclose(f);
    if (bad) {
        free(text);
        return nullptr;
    }
    text[n] = 0;
    return text;
}

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "--version") == 0) return printf("orvanta-levels %s\n", ORVANTA_VERSION) < 0;
    if (argc > 2 || (argc == 2 && (!strcmp(argv[1], "-h") || !strcmp(argv[1], "--help")))) {
        fprintf(argc > 2 ? stderr : stdout,
                "usage: orvanta-levels [FILE]\n"
                "Renders the embedded song, or the song text FILE, over the demo's length and\n"
                "prints its clamp share, the RMS level of every 1.92 s block and silent blocks.\n"
                "Exit status: 0 within bounds, 1 out of bounds or a bad song, 2 usage or I/O error.\n");
        return argc > 2 ? 2 : 0;
    }
    const char *name = argc == 2 ? argv[1] : "embedded song";
    char *text = embedded_song;
    if (argc == 2 && !(text = read_song(argv[1]))) {
        fprintf(stderr, "orvanta-levels: %s: cannot read\n", argv[1]);
        return 2;
    }
    synth_init(SAMPLE_RATE);
    int problems = song_parse(text);
    for (int i = 0; i < problems && i < SONG_MAX_PROBLEMS; i++)
        fprintf(stderr, "%s:%d: %s\n", name, (int)song_problems[i].line, song_problems[i].message);
    if (problems) return 1;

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
                int32_t s = host_order(buffer[2 * i + c]);
                if (s == CLAMPED_SAMPLE || s == -CLAMPED_SAMPLE) clamped++;
                if (s) block_sounds[block] = true;
                block_squares[block] += (double)s * s;
                if (last) last_squares += (double)s * s;
            }
        }
    }

    const long long samples = 2LL * DEMO_FRAMES;
    double clamp_percent = 100.0 * (double)clamped / (double)samples;
    printf("%s: %d frames in %d calls of %d\n", name, DEMO_FRAMES, DEMO_CALLS, AUDIO_FRAMES);
    printf("clamped: %lld of %lld samples, %.4f%% (at most %.2f%%)\n", clamped, samples, clamp_percent,
           MAX_CLAMP_PERCENT);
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
               !whole ? "  (partial, not judged)" : ending ? "  (the ending)" : "",
               block_sounds[b] || ending ? "" : "  SILENT");
        if (!judged) continue;
        if (quietest_block < 0 || dbfs < quietest) quietest = dbfs, quietest_block = b;
        if (loudest_block < 0 || dbfs > loudest) loudest = dbfs, loudest_block = b;
    }
    printf("after %.0f s, before the ending: quietest block %d at %.1f dBFS, loudest block %d at %.1f dBFS "
           "(bounds %.0f to %.0f)\n",
           SETTLE_SECONDS, quietest_block, quietest, loudest_block, loudest, QUIETEST_DBFS, LOUDEST_DBFS);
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
    printf("ending: blocks %d-%d %.1f dB below blocks %d-%d (at least %.0f); the last half second at %.1f dBFS "
           "(below %.0f)\n",
           END_BLOCK - ENDING_BLOCKS, END_BLOCK - 1, drop, END_BLOCK - ENDING_BLOCKS - BEFORE_ENDING_BLOCKS,
           END_BLOCK - ENDING_BLOCKS - 1, ENDING_DROP_DB, last_dbfs, LAST_DBFS);
    bool within = clamp_percent <= MAX_CLAMP_PERCENT && quietest >= QUIETEST_DBFS && loudest <= LOUDEST_DBFS &&
                  silent == 0 && drop >= ENDING_DROP_DB && last_dbfs < LAST_DBFS;
    printf("%s\n", within ? "within bounds" : "OUT OF BOUNDS");
    return within ? 0 : 1;
}
