// The report's picture: the short-term loudness over the song above a
// spectrogram of the mix, both on one time axis, with every bar line and the
// first row of every scene of the demo marked.
#include "plot_font.h"
#include "png.h"
#include "report.h"

#include <errno.h>
#include <fftw3.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum {
    PLOT_WIDTH = 1280,
    PLOT_HEIGHT = 640,
    LEFT = 56,  // room for the level and frequency labels
    RIGHT = 16,
    TOP = 34,  // the title and the scene numbers
    LOUDNESS_HEIGHT = 200,
    GAP = 30,     // between the two panels: the spectrogram's title
    BOTTOM = 36,  // the time labels
    SPECTRUM_TOP = TOP + LOUDNESS_HEIGHT + GAP,
    SPECTRUM_HEIGHT = PLOT_HEIGHT - BOTTOM - SPECTRUM_TOP,
    AREA_WIDTH = PLOT_WIDTH - LEFT - RIGHT,
    FFT_SIZE = 4096,  // 10.8 Hz apart, 93 ms long
};

static const double LOUDNESS_TOP = 0.0, LOUDNESS_FLOOR = -50.0;  // LUFS
static const double LOWEST_HZ = 20.0, HIGHEST_HZ = SAMPLE_RATE / 2.0;
static const double SPECTRUM_RANGE_DB = 80.0;  // below the loudest point: black

struct Colour {
    uint8_t r, g, b;
};
static const Colour BACKGROUND = {18, 18, 24}, GRID = {60, 60, 72}, BAR_LINE = {44, 44, 54},
                    SCENE_LINE = {90, 200, 230}, TEXT = {200, 200, 210}, SHORT_TERM = {250, 210, 60},
                    BAR_LOUDNESS = {235, 235, 240}, INTEGRATED = {110, 220, 120};

static uint8_t *pixels;

static void put(int32_t x, int32_t y, Colour c) {
    if (x < 0 || y < 0 || x >= PLOT_WIDTH || y >= PLOT_HEIGHT) return;
    uint8_t *p = pixels + 3 * ((size_t)y * PLOT_WIDTH + x);
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
}

static void vertical(int32_t x, int32_t y0, int32_t y1, Colour c) {
    for (int32_t y = y0; y <= y1; y++) put(x, y, c);
}

static void horizontal(int32_t y, int32_t x0, int32_t x1, Colour c, int32_t dash = 0) {
    for (int32_t x = x0; x <= x1; x++)
        if (!dash || (x / dash) % 2 == 0) put(x, y, c);
}

static void line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Colour c) {
    int32_t steps = abs(x1 - x0) > abs(y1 - y0) ? abs(x1 - x0) : abs(y1 - y0);
    for (int32_t k = 0; k <= steps; k++) {
        double t = steps ? (double)k / steps : 0.0;
        put((int32_t)lround(x0 + t * (x1 - x0)), (int32_t)lround(y0 + t * (y1 - y0)), c);
    }
}

// Text with its top left corner at (x, y); returns its width.
static int32_t text(int32_t x, int32_t y, const char *s, Colour c) {
    int32_t start = x;
    for (; *s; s++, x += GLYPH_WIDTH + 1) {
        const uint8_t *rows = glyph_rows(*s);
        if (!rows) continue;
        for (int32_t row = 0; row < GLYPH_HEIGHT; row++)
            for (int32_t col = 0; col < GLYPH_WIDTH; col++)
                if (rows[row] >> (GLYPH_WIDTH - 1 - col) & 1) put(x + col, y + row, c);
    }
    return x - start;
}

static int32_t text_width(const char *s) { return (int32_t)strlen(s) * (GLYPH_WIDTH + 1); }

static int32_t x_of(const Report &r, int64_t frame) { return LEFT + (int32_t)(frame * AREA_WIDTH / r.frames); }

static int32_t y_of_loudness(double lufs) {
    if (lufs > LOUDNESS_TOP) lufs = LOUDNESS_TOP;
    if (lufs < LOUDNESS_FLOOR) lufs = LOUDNESS_FLOOR;
    return TOP + (int32_t)lround((LOUDNESS_TOP - lufs) / (LOUDNESS_TOP - LOUDNESS_FLOOR) * (LOUDNESS_HEIGHT - 1));
}

// Pixel row y of the spectrogram (0 at its top) stands for frequencies from
// frequency(y + 1) to frequency(y), on a logarithmic scale.
static double frequency(double y) { return HIGHEST_HZ * pow(LOWEST_HZ / HIGHEST_HZ, y / SPECTRUM_HEIGHT); }

// Black through purple and red to pale yellow.
static Colour heat(double t) {
    static const Colour stops[] = {{0, 0, 0}, {50, 12, 100}, {180, 30, 80}, {250, 140, 30}, {255, 250, 190}};
    const int last = (int)(sizeof stops / sizeof stops[0]) - 1;
    if (t <= 0.0) return stops[0];
    if (t >= 1.0) return stops[last];
    double at = t * last;
    int k = (int)at;
    double f = at - k;
    return {(uint8_t)lround(stops[k].r + f * (stops[k + 1].r - stops[k].r)),
            (uint8_t)lround(stops[k].g + f * (stops[k + 1].g - stops[k].g)),
            (uint8_t)lround(stops[k].b + f * (stops[k + 1].b - stops[k].b))};
}

// Power per column and pixel row, in dB: the mean power spectrum of the
// Hann-windowed stretches of the mono mix that begin in the column.
static bool draw_spectrogram(const Report &r) {
    float *in = fftwf_alloc_real(FFT_SIZE);
    fftwf_complex *out = fftwf_alloc_complex(FFT_SIZE / 2 + 1);
    double *power = (double *)calloc(FFT_SIZE / 2 + 1, sizeof(double));
    float *db = (float *)malloc(sizeof(float) * AREA_WIDTH * SPECTRUM_HEIGHT);
    if (!in || !out || !power || !db) {
        fftwf_free(in);
        fftwf_free(out);
        free(power);
        free(db);
        errno = ENOMEM;
        return false;
    }
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(FFT_SIZE, in, out, FFTW_ESTIMATE);
    const double bin_hz = (double)SAMPLE_RATE / FFT_SIZE;
    float loudest = -INFINITY;
    for (int32_t c = 0; c < AREA_WIDTH; c++) {
        int64_t first = (int64_t)c * r.frames / AREA_WIDTH, end = (int64_t)(c + 1) * r.frames / AREA_WIDTH;
        memset(power, 0, sizeof(double) * (FFT_SIZE / 2 + 1));
        int32_t stretches = 0;
        for (int64_t at = first; at < end || stretches == 0; at += FFT_SIZE / 2, stretches++) {
            int64_t from = at - FFT_SIZE / 2;  // centred on the point
            for (int32_t i = 0; i < FFT_SIZE; i++) {
                int64_t f = from + i;
                double v = f >= 0 && f < r.frames ? 0.5 * (r.mix[2 * f] + r.mix[2 * f + 1]) : 0.0;
                in[i] = (float)(v * (0.5 - 0.5 * cos(2.0 * M_PI * i / FFT_SIZE)));
            }
            fftwf_execute(plan);
            for (int32_t k = 0; k <= FFT_SIZE / 2; k++)
                power[k] += (double)out[k][0] * out[k][0] + (double)out[k][1] * out[k][1];
        }
        for (int32_t y = 0; y < SPECTRUM_HEIGHT; y++) {
            double high = frequency(y), low = frequency(y + 1);
            int32_t k0 = (int32_t)ceil(low / bin_hz), k1 = (int32_t)floor(high / bin_hz);
            double p = 0.0;
            if (k1 >= k0) {  // the bins inside the row's band
                for (int32_t k = k0; k <= k1 && k <= FFT_SIZE / 2; k++) p += power[k];
                p /= (k1 - k0 + 1);
            } else {  // a band narrower than a bin: the nearest bin
                int32_t k = (int32_t)lround(sqrt(low * high) / bin_hz);
                p = power[k];
            }
            float value = (float)(10.0 * log10(p / stretches + 1e-20));
            db[(size_t)c * SPECTRUM_HEIGHT + y] = value;
            if (value > loudest) loudest = value;
        }
    }
    for (int32_t c = 0; c < AREA_WIDTH; c++)
        for (int32_t y = 0; y < SPECTRUM_HEIGHT; y++) {
            double t = 1.0 - (loudest - db[(size_t)c * SPECTRUM_HEIGHT + y]) / SPECTRUM_RANGE_DB;
            put(LEFT + c, SPECTRUM_TOP + y, heat(t));
        }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
    free(power);
    free(db);
    return true;
}

static void draw_frequency_axis() {
    static const double ticks[] = {50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
    static const char *const labels[] = {"50", "100", "200", "500", "1K", "2K", "5K", "10K", "20K"};
    for (size_t k = 0; k < sizeof ticks / sizeof ticks[0]; k++) {
        int32_t y =
            SPECTRUM_TOP + (int32_t)lround(log(ticks[k] / HIGHEST_HZ) / log(LOWEST_HZ / HIGHEST_HZ) * SPECTRUM_HEIGHT);
        horizontal(y, LEFT - 4, LEFT - 1, TEXT);
        text(LEFT - 6 - text_width(labels[k]), y - GLYPH_HEIGHT / 2, labels[k], TEXT);
    }
    text(4, SPECTRUM_TOP - 12, "HZ", TEXT);
}

static void draw_loudness(const Report &r) {
    char label[32];
    for (double lufs = LOUDNESS_TOP; lufs >= LOUDNESS_FLOOR; lufs -= 10.0) {
        int32_t y = y_of_loudness(lufs);
        horizontal(y, LEFT, LEFT + AREA_WIDTH - 1, GRID, 2);
        snprintf(label, sizeof label, "%.0f", lufs);
        text(LEFT - 6 - text_width(label), y - GLYPH_HEIGHT / 2, label, TEXT);
    }
    text(4, TOP - 12, "LUFS", TEXT);
    // Each bar's own loudness as a step, the short-term loudness as a line.
    for (int32_t b = 0; b < r.bar_count; b++) {
        if (!isfinite(r.bars[b].loudness)) continue;
        int64_t end = (int64_t)(b + 1) * r.bar_frames < r.frames ? (int64_t)(b + 1) * r.bar_frames : r.frames;
        int32_t y = y_of_loudness(r.bars[b].loudness);
        horizontal(y, x_of(r, (int64_t)b * r.bar_frames), x_of(r, end) - 1, BAR_LOUDNESS);
    }
    int32_t last_x = -1, last_y = 0;
    for (int32_t c = 0; c < REPORT_CURVE_POINTS; c++) {
        if (!isfinite(r.curve[c])) {
            last_x = -1;
            continue;
        }
        int32_t x = x_of(r, (int64_t)(c + 1) * r.frames / REPORT_CURVE_POINTS) - 1;
        int32_t y = y_of_loudness(r.curve[c]);
        if (last_x >= 0) line(last_x, last_y, x, y, SHORT_TERM);
        last_x = x;
        last_y = y;
    }
    if (isfinite(r.integrated)) horizontal(y_of_loudness(r.integrated), LEFT, LEFT + AREA_WIDTH - 1, INTEGRATED, 6);
}

static void draw_marks(const Report &r) {
    // Bar lines through the loudness panel, ticks on the spectrogram's edges.
    for (int64_t b = 1; b * r.bar_frames < r.frames; b++) {
        int32_t x = x_of(r, b * r.bar_frames);
        vertical(x, TOP, TOP + LOUDNESS_HEIGHT - 1, BAR_LINE);
        vertical(x, SPECTRUM_TOP - 4, SPECTRUM_TOP - 1, GRID);
        vertical(x, SPECTRUM_TOP + SPECTRUM_HEIGHT, SPECTRUM_TOP + SPECTRUM_HEIGHT + 3, GRID);
    }
    // The scene rows through both panels, numbered above.
    char label[16];
    for (int32_t k = 0; k < r.scene_count; k++) {
        int32_t x = x_of(r, r.scenes[k].first);
        vertical(x, TOP - 2, TOP + LOUDNESS_HEIGHT - 1, SCENE_LINE);
        vertical(x, SPECTRUM_TOP, SPECTRUM_TOP + SPECTRUM_HEIGHT - 1, SCENE_LINE);
        snprintf(label, sizeof label, "%d", r.scenes[k].row);
        text(x + 2, TOP - 11, label, SCENE_LINE);
    }
}

static void draw_time_axis(const Report &r) {
    double seconds = (double)r.frames / SAMPLE_RATE;
    double step = seconds > 60 ? 10.0 : seconds > 12 ? 2.0 : seconds > 3 ? 0.5 : 0.1;
    char label[32];
    for (double t = 0.0; t <= seconds + 1e-9; t += step) {
        int32_t x = x_of(r, (int64_t)llround(t * SAMPLE_RATE));
        vertical(x, SPECTRUM_TOP + SPECTRUM_HEIGHT + 4, SPECTRUM_TOP + SPECTRUM_HEIGHT + 8, TEXT);
        snprintf(label, sizeof label, step < 1.0 ? "%.1f" : "%.0f", t);
        text(x - text_width(label) / 2, SPECTRUM_TOP + SPECTRUM_HEIGHT + 11, label, TEXT);
    }
    text(LEFT + AREA_WIDTH - text_width("SECONDS"), PLOT_HEIGHT - 10, "SECONDS", TEXT);
}

static void draw_titles(const Report &r) {
    char title[160];
    int32_t x = LEFT;
    x += text(x, 4, "SHORT-TERM LOUDNESS", SHORT_TERM) + 12;
    x += text(x, 4, "BAR LOUDNESS", BAR_LOUDNESS) + 12;
    snprintf(title, sizeof title, "INTEGRATED %.1f LUFS", r.integrated);
    x += text(x, 4, isfinite(r.integrated) ? title : "INTEGRATED: SILENT", INTEGRATED) + 12;
    text(x, 4, "SCENES", SCENE_LINE);
    snprintf(title, sizeof title, "SPECTROGRAM OF THE MIX, %.0f DB RANGE", SPECTRUM_RANGE_DB);
    text(LEFT, SPECTRUM_TOP - 12, title, TEXT);
}

bool plot_report(const Report &r, const char *path) {
    pixels = (uint8_t *)malloc((size_t)PLOT_WIDTH * PLOT_HEIGHT * 3);
    if (!pixels) {
        errno = ENOMEM;
        return false;
    }
    for (int32_t y = 0; y < PLOT_HEIGHT; y++)
        for (int32_t x = 0; x < PLOT_WIDTH; x++) put(x, y, BACKGROUND);
    bool ok = draw_spectrogram(r);
    if (ok) {
        draw_marks(r);
        draw_loudness(r);
        draw_frequency_axis();
        draw_time_axis(r);
        draw_titles(r);
        ok = png_write(path, pixels, PLOT_WIDTH, PLOT_HEIGHT);
    }
    free(pixels);
    pixels = nullptr;
    return ok;
}
