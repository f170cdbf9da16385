// orvanta-song report: the figures a mastering engineer reads, measured on
// the demo's own mix of a song (report_measure.cpp, shared with
// orvanta-levels): loudness, loudness range and true peak, loudness bar by bar
// and scene by scene, the ending, clamps, DC offset, power below 20 Hz; here
// the mix itself, the notes that change at each scene and each channel alone.
#include "report.h"

#include "out_file.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char REPORT_USAGE[] =
    "usage: orvanta-song report FILE [--plot OUT.png] [--json] [--frames N | --seconds S]\n"
    "\n"
    "Mixes the song text FILE ('-' for standard input) as the demo plays it (the\n"
    "demo's length by default; --frames and --seconds as in 'render') and prints:\n"
    "  - integrated loudness (LUFS), loudness range (LU) and true peak (dBTP), as\n"
    "    EBU R128 and ITU-R BS.1770 define them (measured with libebur128);\n"
    "  - the samples at the clamp (a mix of +-3.0 or more) and the beats they fall\n"
    "    in, the DC offset, and the share of the power below 20 Hz;\n"
    "  - per channel, heard alone as in 'stems': its peak and loudness;\n"
    "  - per scene of the demo (a row of its timeline): the scene's loudness, and\n"
    "    at its first row the loudness step and the channels that start or stop\n"
    "    striking notes (the bar from that row against the bar before);\n"
    "  - how the song ends: the loudness of the two bars before the demo's end row\n"
    "    against the four before them, and the level of the last half second;\n"
    "  - per bar: its loudness, the short-term loudness (3 s) at its end, its peak\n"
    "    and its clamps (and in JSON its DC offset).\n"
    "Bars are 16 rows and count from 0, as rows do; beats are 4 rows, 1 to 4.\n"
    "\n"
    "  --plot OUT.png  also draw the short-term loudness and a spectrogram, with\n"
    "                  the bar lines and the scene rows marked\n"
    "  --json          print the figures as one JSON object instead of text\n"
    "\n"
    "Exit status: 0 measured, 1 the song has problems, 2 usage or I/O error.\n";

// Which channels strike a note on each row. After a row's step the mixer's
// track_pos and row_pos point at the entry and cell it carried out, or at a
// "vol" or "sld" command's argument just after; the cell carried out is the
// first of a new entry or the one after the last row's.
struct NoteRows {
    int32_t count;
    uint32_t *struck;  // per row, bit j: channel j struck a note
};

static void note_of_row(int32_t row, int32_t channels, const int32_t *last_entry, const int32_t *last_cell,
                        NoteRows *notes) {
    for (int32_t j = 1; j <= channels; j++) {
        int32_t entry = synth.track_pos[j];
        if (entry < 0) continue;  // finished
        bool new_entry = entry != last_entry[j] || synth.row_pos[j] <= last_cell[j];
        int32_t cell_index = new_entry ? 0 : last_cell[j] + 1;
        int32_t cell = synth.patterns[synth.tracks[j][entry]][cell_index];
        if (cell > 0) notes->struck[row] |= 1u << j;
    }
}

// The whole mix, in host order, with the notes struck on every row.
static int16_t *mix_song(const Report &r, NoteRows *notes) {
    const int32_t frames = r.frames;
    int16_t *mix = (int16_t *)report_calloc(r, 2 * (size_t)frames, sizeof(int16_t));
    int32_t row_length = synth.row_length;
    int32_t channels = played_channels();
    notes->count = row_length > 0 ? (int32_t)((frames + (int64_t)row_length - 1) / row_length) : 0;
    notes->struck = (uint32_t *)report_calloc(r, (size_t)notes->count, sizeof(uint32_t));
    if (!notes->count) {  // no tempo: nothing plays, but the mixer still counts the frames
        mix_host(mix, frames);
        return mix;
    }
    int32_t last_entry[SYNTH_CHANNELS], last_cell[SYNTH_CHANNELS];
    for (int32_t row = 0; row < notes->count; row++) {
        for (int32_t j = 1; j <= channels; j++) {
            last_entry[j] = synth.track_pos[j];
            last_cell[j] = synth.row_pos[j];
        }
        int64_t first = (int64_t)row * row_length;
        int64_t count = frames - first < row_length ? frames - first : row_length;
        mix_host(mix + 2 * first, (int32_t)count);
        note_of_row(row, channels, last_entry, last_cell, notes);
    }
    return mix;
}

// Channels striking notes in rows [first, end).
static uint32_t struck_in(const NoteRows &notes, int64_t first, int64_t end) {
    uint32_t bits = 0;
    for (int64_t row = first < 0 ? 0 : first; row < end && row < notes.count; row++) bits |= notes.struck[row];
    return bits;
}

// Every played channel heard alone, as its stem: peak, loudness, clamps.
static void measure_channels(Report *r, const SongFile &song) {
    int16_t *stem = (int16_t *)report_calloc(*r, 2 * (size_t)r->frames, sizeof(int16_t));
    r->channel_count = 0;
    for (int32_t j = 1;; j++) {
        song_start(song);
        if (j > played_channels()) break;
        synth.channel_mask.store(1u << j);
        mix_host(stem, r->frames);
        ChannelFigures &f = r->channels[r->channel_count++];
        f.channel = j;
        measure_stem(*r, stem, &f);
    }
    free(stem);
}

// What changes at each scene's first row: the channels that strike notes in
// the bar from it but not in the bar before, and the other way round.
static void scene_changes(Report *r, const NoteRows &notes) {
    for (int32_t k = 0; k < r->scene_count; k++) {
        SceneFigures &s = r->scenes[k];
        int64_t row = s.first / r->row_length;  // the song's own rows around the scene's first frame
        uint32_t before = s.first > 0 ? struck_in(notes, row - ROWS_PER_BAR, row) : 0;
        uint32_t after = struck_in(notes, row, row + ROWS_PER_BAR);
        s.starts = after & ~before;
        s.stops = before & ~after;
    }
}

int command_report(int argc, char **argv) {
    static const char COMMAND[] = "orvanta-song report";
    if (asks_help(argc, argv)) {
        fputs(REPORT_USAGE, stdout);
        return 0;
    }
    enum { OPT_JSON = OPT_OWN, OPT_PLOT };
    static const option OPTIONS[] = {{"frames", required_argument, nullptr, OPT_FRAMES},
                                     {"seconds", required_argument, nullptr, OPT_SECONDS},
                                     {"json", no_argument, nullptr, OPT_JSON},
                                     {"plot", required_argument, nullptr, OPT_PLOT},
                                     {}};
    const char *path = nullptr, *plot = nullptr;
    bool json = false;
    SongOptions options = song_options();
    ArgScan scan = arg_scan(COMMAND, argc, argv, OPTIONS);
    for (int code; (code = next_song_arg(&scan, &options)) != ARG_END;) {
        if (code == ARG_ERROR) return EXIT_TROUBLE;
        if (code == OPT_JSON) {
            json = true;
        } else if (code == OPT_PLOT) {
            plot = scan.value;
        } else if (!path) {
            path = scan.value;
        } else {
            return usage_error(COMMAND, "report takes one FILE; a second: '%s'", shown(scan.value));
        }
    }
    int32_t frames = options.end_frames;
    if (!path) return usage_error(COMMAND, "report takes one FILE");
    if (frames == 0) return usage_error(COMMAND, "report needs at least one frame");

    SongFile song;
    int loaded = load_song(&song, path, "no report");
    if (loaded) {
        song_file_free(&song);
        return loaded;
    }
    static Report r;
    r.tool = "orvanta-song";
    r.song = song.name;
    r.frames = frames;
    r.row_length = synth.row_length > 0 ? synth.row_length : SONG_ROW_FRAMES;
    r.bpm_played = played_bpm(synth);
    NoteRows notes;
    r.mix = mix_song(r, &notes);
    measure_mix(&r);
    scene_changes(&r, notes);
    measure_channels(&r, song);

    int status = 0;
    if (plot && !plot_report(r, plot)) {
        fprintf(stderr, "orvanta-song: %s: %s\n", plot, out_strerror(errno));
        status = EXIT_TROUBLE;
    }
    if (!(json ? print_report_json(r) : print_report(r))) {
        fprintf(stderr, "orvanta-song: standard output: %s\n", strerror(errno));
        status = EXIT_TROUBLE;
    }
    free(notes.struck);
    free((void *)r.mix);
    report_free(&r);
    song_file_free(&song);
    return status;
}
