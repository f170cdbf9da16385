// orvanta-song report: the figures a mastering engineer reads, measured on
// the demo's own mix of a song: loudness, loudness range and true peak (EBU
// R128 through libebur128), loudness bar by bar and scene by scene, clamps,
// DC offset, power below 20 Hz, and each channel alone.
#include "report.h"

#include <ebur128.h>
#include <errno.h>
#include <fftw3.h>
#include <math.h>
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
    "  - per bar: its loudness, the short-term loudness (3 s) at its end, its peak\n"
    "    and its clamps.\n"
    "Bars are 16 rows and count from 0, as rows do; beats are 4 rows, 1 to 4.\n"
    "\n"
    "  --plot OUT.png  also draw the short-term loudness and a spectrogram, with\n"
    "                  the bar lines and the scene rows marked\n"
    "  --json          print the figures as one JSON object instead of text\n"
    "\n"
    "Exit status: 0 measured, 1 the song has problems, 2 usage or I/O error.\n";

enum {
    RANGE_STEP = SAMPLE_RATE / 10,  // frames between short-term values for the loudness range
    SHORT_TERM_MS = 3000,
    LOW_FFT_SIZE = 1 << 16,  // 0.67 Hz apart: 30 bins below 20 Hz
};
static const double LOW_LIMIT_HZ = 20.0;
static const double ABSOLUTE_GATE_LUFS = -70.0;
static const double RANGE_GATE_LU = 20.0;
static const double RANGE_LOW_PERCENTILE = 0.10, RANGE_HIGH_PERCENTILE = 0.95;
static const int16_t CLAMPED = 32766;  // what a sum of +-3.0 or more becomes

double dbfs(double value) { return value > 0 ? 20.0 * log10(value / 32768.0) : -INFINITY; }

static void *checked_calloc(size_t count, size_t size) {
    void *p = calloc(count ? count : 1, size);
    if (!p) {
        fprintf(stderr, "orvanta-song: out of memory\n");
        exit(EXIT_TROUBLE);
    }
    return p;
}

static ebur128_state *loudness_meter(int mode) {
    ebur128_state *meter = ebur128_init(2, SAMPLE_RATE, mode);
    if (!meter) {
        fprintf(stderr, "orvanta-song: libebur128 could not start a meter\n");
        exit(EXIT_TROUBLE);
    }
    return meter;
}

static double global_loudness(ebur128_state *meter) {
    double value = -INFINITY;
    ebur128_loudness_global(meter, &value);
    return value;
}

// BS.1770 loudness is the mean K-weighted power, offset and in decibels.
static const double LOUDNESS_OFFSET = -0.691;
static double power_of(double lufs) { return isfinite(lufs) ? pow(10.0, (lufs - LOUDNESS_OFFSET) / 10.0) : 0.0; }
static double loudness_of(double power) { return power > 0 ? LOUDNESS_OFFSET + 10.0 * log10(power) : -INFINITY; }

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
static int16_t *mix_song(int32_t frames, NoteRows *notes) {
    int16_t *mix = (int16_t *)checked_calloc(2 * (size_t)frames, sizeof(int16_t));
    int32_t row_length = synth.row_length;
    int32_t channels = played_channels();
    notes->count = row_length > 0 ? (int32_t)((frames + (int64_t)row_length - 1) / row_length) : 0;
    notes->struck = (uint32_t *)checked_calloc((size_t)notes->count, sizeof(uint32_t));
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

static int compare_doubles(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

// The loudness range (EBU Tech 3342) of short-term loudness values taken 10
// times a second, as the 2016 edition asks: those above -70 LUFS and above
// their power mean less 20 LU, from the 10th to the 95th percentile. (The
// library's own figure takes one value a second, as the first edition did,
// and comes out up to a tenth of an LU away from meters of today.) The values
// are reordered.
static double loudness_range(double *values, int32_t count) {
    int32_t kept = 0;
    double power = 0.0;
    for (int32_t k = 0; k < count; k++)
        if (values[k] > ABSOLUTE_GATE_LUFS) {
            values[kept++] = values[k];
            power += pow(10.0, values[k] / 10.0);
        }
    if (!kept) return 0.0;
    double gate = 10.0 * log10(power / kept) - RANGE_GATE_LU;
    int32_t n = 0;
    for (int32_t k = 0; k < kept; k++)
        if (values[k] > gate) values[n++] = values[k];
    qsort(values, (size_t)n, sizeof(double), compare_doubles);
    if (!n) return 0.0;
    double low = values[(int32_t)((n - 1) * RANGE_LOW_PERCENTILE + 0.5)];
    double high = values[(int32_t)((n - 1) * RANGE_HIGH_PERCENTILE + 0.5)];
    return high - low;
}

// A stretch of the song whose loudness is wanted: a bar, the bar either side
// of a scene's first row, the 3 s before a point of the plot or of the
// loudness range. The meter holds the last 3 s (libebur128 1.2.6 asks for a
// thousand times the memory of a longer history), so a longer stretch is
// measured in pieces whose powers are added up.
struct Window {
    double *out;
    double power;  // times frames, over the pieces measured so far
    int64_t frames;
};

// A piece of a window, measured once the meter has taken the song up to its end.
struct Query {
    int64_t frame;   // the piece's end
    int64_t length;  // frames
    int32_t window;
};

struct Windows {
    int32_t count, query_count;
    Window *windows;
    Query *queries;
};

static void add_window(Windows *w, int64_t end, int64_t length, double *out) {
    const int64_t longest = (int64_t)SHORT_TERM_MS * SAMPLE_RATE / 1000;
    int64_t pieces = (length + longest - 1) / longest;
    w->windows[w->count] = {out, 0.0, 0};
    for (int64_t k = 0; k < pieces; k++) {
        int64_t from = end - length + k * length / pieces, to = end - length + (k + 1) * length / pieces;
        w->queries[w->query_count++] = {to, to - from, w->count};
    }
    w->count++;
}

static int compare_queries(const void *a, const void *b) {
    int64_t fa = ((const Query *)a)->frame, fb = ((const Query *)b)->frame;
    return fa < fb ? -1 : fa > fb;
}

static void measure_loudness(Report *r, const NoteRows &notes) {
    const int64_t frames = r->frames;
    const int32_t bar = r->bar_frames;
    const int64_t short_term = (int64_t)SHORT_TERM_MS * SAMPLE_RATE / 1000;
    ebur128_state *meter =
        loudness_meter(EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_SAMPLE_PEAK);

    // The scenes of the demo's timeline that begin inside the render.
    static double scene_before[TIMELINE_ROWS], scene_after[TIMELINE_ROWS];
    ebur128_state *scene_meter[TIMELINE_ROWS] = {};
    r->scene_count = 0;
    for (int32_t k = 0; k < TIMELINE_ROWS - 1; k++) {
        int64_t first = (int64_t)timeline[k].start * ROWS_PER_BAR * SONG_ROW_FRAMES;
        if (first >= frames) break;
        SceneFigures &s = r->scenes[r->scene_count++];
        s.row = k;
        s.first = first;
        s.end = frames;
        if (k > 0) r->scenes[r->scene_count - 2].end = first;
        scene_meter[k] = loudness_meter(EBUR128_MODE_I);
    }

    // Every window, its pieces in song order.
    int64_t bar_pieces = (bar + short_term - 1) / short_term;
    size_t most = (size_t)(r->bar_count + 2 * TIMELINE_ROWS) * (size_t)bar_pieces + r->bar_count + REPORT_CURVE_POINTS +
                  (size_t)(frames / RANGE_STEP) + 1;
    Windows w = {0, 0, (Window *)checked_calloc(most, sizeof(Window)), (Query *)checked_calloc(most, sizeof(Query))};
    for (int32_t b = 0; b < r->bar_count; b++) {
        int64_t end = (int64_t)(b + 1) * bar < frames ? (int64_t)(b + 1) * bar : frames;
        add_window(&w, end, end - (int64_t)b * bar, &r->bars[b].loudness);
        add_window(&w, end, end < short_term ? end : short_term, &r->bars[b].short_term);
    }
    for (int32_t k = 0; k < r->scene_count; k++) {
        const SceneFigures &s = r->scenes[k];
        scene_before[k] = scene_after[k] = -INFINITY;
        if (s.first >= bar && s.first + bar <= frames) {
            add_window(&w, s.first, bar, &scene_before[k]);
            add_window(&w, s.first + bar, bar, &scene_after[k]);
        }
    }
    static double curve[REPORT_CURVE_POINTS];
    for (int32_t c = 0; c < REPORT_CURVE_POINTS; c++) {
        int64_t end = (c + 1) * frames / REPORT_CURVE_POINTS;
        add_window(&w, end, end < short_term ? end : short_term, &curve[c]);
    }
    int32_t range_count = 0;
    double *range_values = (double *)checked_calloc((size_t)(frames / RANGE_STEP + 1), sizeof(double));
    for (int64_t at = short_term; at <= frames; at += RANGE_STEP)
        add_window(&w, at, short_term, &range_values[range_count++]);
    qsort(w.queries, (size_t)w.query_count, sizeof(Query), compare_queries);

    // Feed the meters up to each piece in turn; each scene meter takes its
    // scene's stretch.
    int64_t fed = 0;
    for (int32_t q = 0; q <= w.query_count; q++) {
        int64_t to = q < w.query_count ? w.queries[q].frame : frames;
        while (fed < to) {
            int64_t piece = to - fed;
            int32_t scene = 0;
            for (int32_t k = 0; k < r->scene_count; k++)
                if (r->scenes[k].first <= fed) scene = k;
            if (r->scene_count && r->scenes[scene].end - fed < piece) piece = r->scenes[scene].end - fed;
            ebur128_add_frames_short(meter, r->mix + 2 * fed, (size_t)piece);
            if (r->scene_count)
                ebur128_add_frames_short(scene_meter[r->scenes[scene].row], r->mix + 2 * fed, (size_t)piece);
            fed += piece;
        }
        if (q == w.query_count) break;
        const Query &query = w.queries[q];
        double lufs = -INFINITY;
        unsigned long ms = (unsigned long)llround((double)query.length * 1000.0 / SAMPLE_RATE);
        if (ms > 0) ebur128_loudness_window(meter, ms, &lufs);
        Window &window = w.windows[query.window];
        window.power += power_of(lufs) * (double)query.length;
        window.frames += query.length;
    }
    for (int32_t k = 0; k < w.count; k++)
        *w.windows[k].out =
            w.windows[k].frames ? loudness_of(w.windows[k].power / (double)w.windows[k].frames) : -INFINITY;
    free(w.windows);
    free(w.queries);

    r->integrated = global_loudness(meter);
    r->range = loudness_range(range_values, range_count);
    free(range_values);
    double peak = 0.0, sample_peak = 0.0;
    for (unsigned ch = 0; ch < 2; ch++) {
        double p = 0.0;
        if (ebur128_true_peak(meter, ch, &p) == EBUR128_SUCCESS && p > peak) peak = p;
        if (ebur128_sample_peak(meter, ch, &p) == EBUR128_SUCCESS && p > sample_peak) sample_peak = p;
    }
    r->true_peak = peak > 0 ? 20.0 * log10(peak) : -INFINITY;
    r->sample_peak = sample_peak > 0 ? 20.0 * log10(sample_peak) : -INFINITY;
    ebur128_destroy(&meter);

    for (int32_t k = 0; k < r->scene_count; k++) {
        SceneFigures &s = r->scenes[k];
        s.loudness = global_loudness(scene_meter[s.row]);
        ebur128_destroy(&scene_meter[s.row]);
        s.has_step = s.first > 0 && isfinite(scene_before[k]) && isfinite(scene_after[k]);
        s.step = s.has_step ? scene_after[k] - scene_before[k] : 0.0;
        // The song's own rows around the scene's first frame.
        int64_t row = s.first / r->row_length;
        uint32_t before = s.first > 0 ? struck_in(notes, row - ROWS_PER_BAR, row) : 0;
        uint32_t after = struck_in(notes, row, row + ROWS_PER_BAR);
        s.starts = after & ~before;
        s.stops = before & ~after;
    }
    for (int32_t c = 0; c < REPORT_CURVE_POINTS; c++) r->curve[c] = (float)curve[c];
}

// Clamps, peaks and silence per bar, clamps per beat, the DC offset.
static void measure_samples(Report *r) {
    const int32_t bar = r->bar_frames;
    const int32_t beats_per_bar = ROWS_PER_BAR / ROWS_PER_BEAT;
    const int32_t beat = bar / beats_per_bar;
    int32_t beats = (int32_t)((r->frames + (int64_t)beat - 1) / beat);
    int64_t *per_beat = (int64_t *)checked_calloc((size_t)beats, sizeof(int64_t));
    double sum[2] = {0.0, 0.0};
    for (int32_t b = 0; b < r->bar_count; b++) {
        BarFigures &f = r->bars[b];
        int64_t first = (int64_t)b * bar, end = first + bar < r->frames ? first + bar : r->frames;
        int32_t highest = 0;
        double squares = 0.0;
        f.whole = end - first == bar;
        for (int64_t i = first; i < end; i++)
            for (int c = 0; c < 2; c++) {
                int32_t s = r->mix[2 * i + c];
                int32_t magnitude = s < 0 ? -s : s;
                if (magnitude > highest) highest = magnitude;
                sum[c] += s;
                squares += (double)s * s;
                if (magnitude == CLAMPED) per_beat[i / beat]++;
            }
        f.peak = dbfs(highest);
        f.rms = dbfs(sqrt(squares / (2.0 * (double)(end - first))));
        f.silent = highest == 0;
    }
    r->clamped = 0;
    r->clamp_place_count = 0;
    for (int32_t k = 0; k < beats; k++) r->clamp_place_count += per_beat[k] > 0;
    r->clamp_places = (ClampPlace *)checked_calloc((size_t)r->clamp_place_count, sizeof(ClampPlace));
    for (int32_t k = 0, n = 0; k < beats; k++) {
        if (!per_beat[k]) continue;
        r->clamp_places[n++] = {k / beats_per_bar, k % beats_per_bar + 1, per_beat[k]};
        r->bars[k / beats_per_bar].clamped += per_beat[k];
        r->clamped += per_beat[k];
    }
    free(per_beat);
    for (int c = 0; c < 2; c++) r->dc[c] = r->frames ? sum[c] / (double)r->frames / 32768.0 : 0.0;
}

// The share of the power below 20 Hz: power spectra of Hann-windowed
// stretches, half overlapping, added up for left and right.
static double share_below(const int16_t *mix, int64_t frames, double limit_hz) {
    const int32_t n = LOW_FFT_SIZE;
    float *in = fftwf_alloc_real(n);
    fftwf_complex *out = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
    int32_t low_bins = (int32_t)ceil(limit_hz * n / SAMPLE_RATE);  // bins whose frequency is below the limit
    double low = 0.0, total = 0.0;
    for (int64_t first = 0; first < frames || first == 0; first += n / 2) {
        for (int c = 0; c < 2; c++) {
            for (int32_t i = 0; i < n; i++) {
                double window = 0.5 - 0.5 * cos(2.0 * M_PI * i / n);
                in[i] = first + i < frames ? (float)(mix[2 * (first + i) + c] * window) : 0.0f;
            }
            fftwf_execute(plan);
            for (int32_t k = 0; k <= n / 2; k++) {
                double power = (double)out[k][0] * out[k][0] + (double)out[k][1] * out[k][1];
                if (k > 0 && k < n / 2) power *= 2.0;  // the bin stands for +f and -f alike
                total += power;
                if (k < low_bins) low += power;
            }
        }
        if (first + n >= frames) break;
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
    return total > 0 ? low / total : 0.0;
}

// Every played channel heard alone, as its stem: peak, loudness, clamps.
static void measure_channels(Report *r, const SongFile &song) {
    static int16_t buffer[2 * AUDIO_FRAMES];
    r->channel_count = 0;
    for (int32_t j = 1;; j++) {
        song_start(song);
        if (j > played_channels()) break;
        synth.channel_mask.store(1u << j);
        ChannelFigures &f = r->channels[r->channel_count++];
        f.channel = j;
        f.clamped = 0;
        ebur128_state *meter = loudness_meter(EBUR128_MODE_I);
        int32_t highest = 0;
        double sum = 0.0;
        for (int32_t done = 0; done < r->frames;) {
            int32_t count = r->frames - done < AUDIO_FRAMES ? r->frames - done : AUDIO_FRAMES;
            mix_host(buffer, count);
            for (int32_t k = 0; k < 2 * count; k++) {
                int32_t magnitude = buffer[k] < 0 ? -buffer[k] : buffer[k];
                if (magnitude > highest) highest = magnitude;
                f.clamped += magnitude == CLAMPED;
                sum += buffer[k];
            }
            ebur128_add_frames_short(meter, buffer, (size_t)count);
            done += count;
        }
        f.peak = dbfs(highest);
        f.dc = r->frames ? sum / (2.0 * r->frames) / 32768.0 : 0.0;
        f.loudness = global_loudness(meter);
        ebur128_destroy(&meter);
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
    for (int code; (code = next_arg(&scan)) != ARG_END;) {
        if (code == ARG_ERROR) return EXIT_TROUBLE;
        int taken = take_song_option(COMMAND, code, scan.value, &options);
        if (taken < 0) return EXIT_TROUBLE;
        if (taken) continue;
        if (code == OPT_JSON) {
            json = true;
        } else if (code == OPT_PLOT) {
            plot = scan.value;
        } else if (!path) {
            path = scan.value;
        } else {
            return usage_error(COMMAND, "report takes one FILE; a second: '%s'", scan.value);
        }
    }
    int32_t frames = options.end_frames;
    if (!path) return usage_error(COMMAND, "report takes one FILE");
    if (frames == 0) return usage_error(COMMAND, "report needs at least one frame");

    SongFile song;
    if (!song_file_read(&song, path, "orvanta-song")) return EXIT_TROUBLE;
    if (parse_and_report(&song)) {
        fprintf(stderr, "orvanta-song: %s has problems: no report\n", song.name);
        song_file_free(&song);
        return EXIT_PROBLEMS;
    }
    static Report r;
    r.song = song.name;
    r.frames = frames;
    r.row_length = synth.row_length > 0 ? synth.row_length : SONG_ROW_FRAMES;
    r.bar_frames = ROWS_PER_BAR * r.row_length;
    r.bar_count = (int32_t)((frames + (int64_t)r.bar_frames - 1) / r.bar_frames);
    r.bars = (BarFigures *)checked_calloc((size_t)r.bar_count, sizeof(BarFigures));

    NoteRows notes;
    r.mix = mix_song(frames, &notes);
    measure_samples(&r);
    measure_loudness(&r, notes);
    r.below_20hz = share_below(r.mix, frames, LOW_LIMIT_HZ);
    measure_channels(&r, song);

    int status = 0;
    if (plot && !plot_report(r, plot)) {
        fprintf(stderr, "orvanta-song: %s: %s\n", plot, strerror(errno));
        status = EXIT_TROUBLE;
    }
    if (!(json ? print_report_json(r) : print_report(r))) {
        fprintf(stderr, "orvanta-song: standard output: %s\n", strerror(errno));
        status = EXIT_TROUBLE;
    }
    free(notes.struck);
    free((void *)r.mix);
    free(r.bars);
    free(r.clamp_places);
    song_file_free(&song);
    return status;
}
