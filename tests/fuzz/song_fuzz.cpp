// libFuzzer target: any bytes as a song text. The parser must take whatever
// it is given and leave tables the sequencer can play without its own
// safety nets; the mixer then plays some of it, also across the counter's
// 2^31 and 2^32 boundaries. AddressSanitizer and UndefinedBehaviorSanitizer
// catch every read or write outside a table and every undefined operation.
#include "synth.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

const int32_t LONGEST = 1 << 12;  // long instruments only cost time here

void require(bool condition) {
    if (!condition) abort();
}

// What the parser promises for the channels that play.
void check_tables(int32_t problems) {
    require(problems == song_problem_count);
    int32_t kept = problems < SONG_MAX_PROBLEMS ? problems : SONG_MAX_PROBLEMS;
    for (int32_t i = 0; i < kept; i++) {
        require(song_problems[i].line >= 1 && song_problems[i].message[0] != '\0');
        require(i == 0 || song_problems[i - 1].line <= song_problems[i].line);
    }
    require(synth.tracks[SYNTH_CHANNELS - 1][0] == CELL_END);
    require(synth.row_length >= 0 && synth.echo_length == 3 * synth.row_length);
    for (int32_t j = 1; j <= song_channels(&synth); j++) {
        if (synth.instrument_samples[j]) {
            require(synth.instrument_length[j] >= 1 && synth.instrument_length[j] <= LONGEST);
            require(synth.echo_lines[j] != nullptr || synth.echo_length == 0);
        }
        require(synth.tracks[j][0] >= 0 && synth.tracks[j][0] < SYNTH_PATTERNS);
        for (int32_t c = 0; c < SYNTH_CELLS && synth.tracks[j][c] != CELL_END; c++) {
            int32_t entry = synth.tracks[j][c];
            if (entry == CELL_LOOP) break;
            require(entry >= 0 && entry < SYNTH_PATTERNS);
            const int32_t *cells = synth.patterns[entry];
            require(cells[0] != CELL_END);  // at least one row
            int32_t k = 0;
            while (k < SYNTH_CELLS && cells[k] != CELL_END) k += cells[k] == CELL_VOL || cells[k] == CELL_SLD ? 2 : 1;
            require(k < SYNTH_CELLS);  // the end mark lies inside the row, after the last argument
        }
    }
}

}  // namespace

// The mixer's clock moved, all else as it stands, as a player's loop point
// is put back.
static void move_mixer_clock(int32_t frames) {
    MixerMoment moment = {};
    mixer_moment_take(&moment);
    moment.frames_mixed = frames;
    mixer_moment_restore(&moment);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 16) return 0;
    char *text = (char *)malloc(size + 1);
    memcpy(text, data, size);
    text[size] = '\0';
    synth_init(AUDIO_SAMPLE_RATE);
    check_tables(song_parse(text, LONGEST));

    // Across call sizes, then across the counter's wraps. The fuzzer finds
    // tempos fast enough for many rows in these few frames.
    static int16_t out[2 * 1500];
    mix_frames(out, 1000);
    mix_frames(out, 1);
    mix_frames(out, 1500);
    move_mixer_clock(INT32_MAX - 700);
    mix_frames(out, 1500);
    move_mixer_clock(-700);  // 2^32 - 700 as the mixer counts
    mix_frames(out, 1500);
    free(text);
    return 0;
}
