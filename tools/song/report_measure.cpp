// The figures of a mix, measured once for orvanta-song report and for
// orvanta-levels: loudness, loudness range and true peak (EBU R128 through
// libebur128), loudness bar by bar and scene by scene, the ending, clamps,
// DC offset and the power below 20 Hz.
#include "report.h"

#include <ebur128.h>
#include <errno.h>
#include <fftw3.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum {
    RANGE_STEP = SAMPLE_RATE / 10,  // frames between short-term values for the loudness range
    SHORT_TERM_MS = 3000,
    LOW_FFT_SIZE = 1 << 16,         // 0.67 Hz apart: 30 bins below 20 Hz
    LAST_FRAMES = SAMPLE_RATE / 2,  // the ending's last half second
};
static const double LOW_LIMIT_HZ = 20.0;
static const double ABSOLUTE_GATE_LUFS = -70.0;
static const double RANGE_GATE_LU = 20.0;
static const double RANGE_LOW_PERCENTILE = 0.10, RANGE_HIGH_PERCENTILE = 0.95;
static const int16_t CLAMPED = 32766;  // what a sum of +-3.0 or more becomes

double dbfs(double value) { return value > 0 ? 20.0 * log10(value / 32768.0) : -INFINITY; }

void *report_calloc(const Report &r, size_t count, size_t size) {
    void *p = calloc(count ? count : 1, size);
    if (!p) {
        fprintf(stderr, "%s: out of memory\n", r.tool);
        exit(EXIT_TROUBLE);
    }
    return p;
}

static ebur128_state *loudness_meter(const Report &r, int mode) {
    ebur128_state *meter = ebur128_init(2, SAMPLE_RATE, mode);
    if (!meter) {
        fprintf(stderr, "%s: libebur128 could not start a meter\n", r.tool);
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

static void measure_loudness(Report *r) {
    const int64_t frames = r->frames;
    const int32_t bar = r->bar_frames;
    const int64_t short_term = (int64_t)SHORT_TERM_MS * SAMPLE_RATE / 1000;
    ebur128_state *meter =
        loudness_meter(*r, EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_SAMPLE_PEAK);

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
        scene_meter[k] = loudness_meter(*r, EBUR128_MODE_I);
    }

    // Every window, its pieces in song order.
    int64_t bar_pieces = (bar + short_term - 1) / short_term;
    size_t most = (size_t)(r->bar_count + 2 * TIMELINE_ROWS) * (size_t)bar_pieces + r->bar_count + REPORT_CURVE_POINTS +
                  (size_t)(frames / RANGE_STEP) + (size_t)(ENDING_BARS + BEFORE_ENDING_BARS) * (size_t)bar_pieces + 1;
    Windows w = {0, 0, (Window *)report_calloc(*r, most, sizeof(Window)),
                 (Query *)report_calloc(*r, most, sizeof(Query))};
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
    EndingFigures &e = r->ending;
    if (e.measured) {
        add_window(&w, e.end, e.end - e.first, &e.loudness);
        add_window(&w, e.first, e.first - e.before_first, &e.before);
    }
    // The short-term curves take most of the time: thousands of 3 s windows.
    static double curve[REPORT_CURVE_POINTS];
    for (int32_t c = 0; c < REPORT_CURVE_POINTS; c++) {
        curve[c] = -INFINITY;
        int64_t end = (c + 1) * frames / REPORT_CURVE_POINTS;
        if (!r->without_curves) add_window(&w, end, end < short_term ? end : short_term, &curve[c]);
    }
    int32_t range_count = 0;
    double *range_values = (double *)report_calloc(*r, (size_t)(frames / RANGE_STEP + 1), sizeof(double));
    for (int64_t at = short_term; at <= frames && !r->without_curves; at += RANGE_STEP)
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
    r->range = r->without_curves ? NAN : loudness_range(range_values, range_count);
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
    }
    for (int32_t c = 0; c < REPORT_CURVE_POINTS; c++) r->curve[c] = (float)curve[c];
    if (e.measured) e.drop = e.before - e.loudness;
}

// Clamps, peaks and silence per bar, clamps per beat, the DC offset.
static void measure_samples(Report *r) {
    const int32_t bar = r->bar_frames;
    const int32_t beats_per_bar = ROWS_PER_BAR / ROWS_PER_BEAT;
    const int32_t beat = bar / beats_per_bar;
    int32_t beats = (int32_t)((r->frames + (int64_t)beat - 1) / beat);
    int64_t *per_beat = (int64_t *)report_calloc(*r, (size_t)beats, sizeof(int64_t));
    double sum[2] = {0.0, 0.0}, bar_sum = 0.0;  // the sums up to the bar's start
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
        f.dc = (sum[0] + sum[1] - bar_sum) / (2.0 * (double)(end - first)) / 32768.0;
        bar_sum = sum[0] + sum[1];
        f.silent = highest == 0;
    }
    r->clamped = 0;
    r->clamp_place_count = 0;
    for (int32_t k = 0; k < beats; k++) r->clamp_place_count += per_beat[k] > 0;
    r->clamp_places = (ClampPlace *)report_calloc(*r, (size_t)r->clamp_place_count, sizeof(ClampPlace));
    for (int32_t k = 0, n = 0; k < beats; k++) {
        if (!per_beat[k]) continue;
        r->clamp_places[n++] = {k / beats_per_bar, k % beats_per_bar + 1, per_beat[k]};
        r->bars[k / beats_per_bar].clamped += per_beat[k];
        r->clamped += per_beat[k];
    }
    free(per_beat);
    for (int c = 0; c < 2; c++) r->dc[c] = r->frames ? sum[c] / (double)r->frames / 32768.0 : 0.0;

    EndingFigures &e = r->ending;
    if (e.measured) {
        double squares = 0.0;
        for (int64_t i = e.end - LAST_FRAMES; i < e.end; i++)
            squares += (double)r->mix[2 * i] * r->mix[2 * i] + (double)r->mix[2 * i + 1] * r->mix[2 * i + 1];
        e.last_half_second = dbfs(sqrt(squares / (2.0 * LAST_FRAMES)));
    }
}

// The share of the power below 20 Hz: power spectra of Hann-windowed
// stretches, half overlapping, added up for left and right.
static double share_below(const int16_t *mix, int64_t frames, double limit_hz) {
    const int32_t n = LOW_FFT_SIZE;
    float *in = fftwf_alloc_real(n);
    fftwf_complex *out = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
    int32_t low_bins = (int32_t)ceil(limit_hz * n / SAMPLE_RATE);  // bins whose frequency is below the limit
    static double window[LOW_FFT_SIZE];
    for (int32_t i = 0; i < n; i++) window[i] = 0.5 - 0.5 * cos(2.0 * M_PI * i / n);
    double low = 0.0, total = 0.0;
    for (int64_t first = 0; first < frames || first == 0; first += n / 2) {
        for (int c = 0; c < 2; c++) {
            for (int32_t i = 0; i < n; i++)
                in[i] = first + i < frames ? (float)(mix[2 * (first + i) + c] * window[i]) : 0.0f;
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

void measure_stem(const Report &r, const int16_t *stem, ChannelFigures *f) {
    ebur128_state *meter = loudness_meter(r, EBUR128_MODE_I);
    int32_t highest = 0;
    double sum = 0.0;
    f->clamped = 0;
    for (int64_t k = 0; k < 2 * (int64_t)r.frames; k++) {
        int32_t magnitude = stem[k] < 0 ? -stem[k] : stem[k];
        if (magnitude > highest) highest = magnitude;
        f->clamped += magnitude == CLAMPED;
        sum += stem[k];
    }
    ebur128_add_frames_short(meter, stem, (size_t)r.frames);
    f->peak = dbfs(highest);
    f->dc = r.frames ? sum / (2.0 * r.frames) / 32768.0 : 0.0;
    f->loudness = global_loudness(meter);
    ebur128_destroy(&meter);
}

void measure_mix(Report *r) {
    r->bar_frames = ROWS_PER_BAR * r->row_length;
    r->bar_count = (int32_t)((r->frames + (int64_t)r->bar_frames - 1) / r->bar_frames);
    r->bars = (BarFigures *)report_calloc(*r, (size_t)r->bar_count, sizeof(BarFigures));
    EndingFigures &e = r->ending;
    e = {};
    e.end = (int64_t)DEMO_END_ROW * SONG_ROW_FRAMES;
    e.first = e.end - (int64_t)ENDING_BARS * r->bar_frames;
    e.before_first = e.first - (int64_t)BEFORE_ENDING_BARS * r->bar_frames;
    e.measured = e.before_first >= 0 && e.end <= r->frames;
    e.loudness = e.before = e.drop = e.last_half_second = -INFINITY;
    measure_samples(r);
    measure_loudness(r);
    r->below_20hz = share_below(r->mix, r->frames, LOW_LIMIT_HZ);
}

void report_free(Report *r) {
    free(r->bars);
    free(r->clamp_places);
    r->bars = nullptr;
    r->clamp_places = nullptr;
}
