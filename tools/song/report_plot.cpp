// The report's picture, drawn with cairo: the short-term loudness over the
// song above a spectrogram of the mix, both on one time axis, with every bar
// line and the first row of every scene of the demo marked, and labelled in
// a real typeface.
#include "out_file.h"
#include "report.h"

#include <cairo.h>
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
static const double TEXT_SIZE = 11.0;          // pixels
static const char TYPEFACE[] = "sans-serif";   // whatever fontconfig gives for it

struct Colour {
    uint8_t r, g, b;
};
static const Colour BACKGROUND = {18, 18, 24}, GRID = {60, 60, 72}, BAR_LINE = {44, 44, 54},
                    SCENE_LINE = {90, 200, 230}, TEXT = {200, 200, 210}, SHORT_TERM = {250, 210, 60},
                    BAR_LOUDNESS = {235, 235, 240}, INTEGRATED = {110, 220, 120};

static void colour(cairo_t *cr, Colour c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

// A one-pixel line along pixel centres, crisp: the scene rows stay exactly
// their colour, so that a reader of the picture can find them.
static void crisp_line(cairo_t *cr, double x0, double y0, double x1, double y1, Colour c, double dash = 0.0) {
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(cr, 1.0);
    if (dash > 0.0) cairo_set_dash(cr, &dash, 1, 0.0);
    colour(cr, c);
    cairo_move_to(cr, x0 + 0.5, y0 + 0.5);
    cairo_line_to(cr, x1 + 0.5, y1 + 0.5);
    cairo_stroke(cr);
    cairo_restore(cr);
}

enum Align { ALIGN_LEFT, ALIGN_CENTRE, ALIGN_RIGHT };

// Text whose baseline's start, middle or end is (x, y); returns its width.
static double text(cairo_t *cr, double x, double y, const char *s, Colour c, Align align = ALIGN_LEFT) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, s, &extents);
    if (align == ALIGN_CENTRE) x -= extents.x_advance / 2.0;
    if (align == ALIGN_RIGHT) x -= extents.x_advance;
    colour(cr, c);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, s);
    return extents.x_advance;
}

static int32_t x_of(const Report &r, int64_t frame) { return LEFT + (int32_t)(frame * AREA_WIDTH / r.frames); }

static double y_of_loudness(double lufs) {
    if (lufs > LOUDNESS_TOP) lufs = LOUDNESS_TOP;
    if (lufs < LOUDNESS_FLOOR) lufs = LOUDNESS_FLOOR;
    return TOP + (LOUDNESS_TOP - lufs) / (LOUDNESS_TOP - LOUDNESS_FLOOR) * (LOUDNESS_HEIGHT - 1);
}

// Pixel row y of the spectrogram (0 at its top) stands for frequencies from
// frequency(y + 1) to frequency(y), on a logarithmic scale.
static double frequency(double y) { return HIGHEST_HZ * pow(LOWEST_HZ / HIGHEST_HZ, y / SPECTRUM_HEIGHT); }

// Black through purple and red to pale yellow, as cairo's 0x00RRGGBB pixel.
static uint32_t heat(double t) {
    static const Colour stops[] = {{0, 0, 0}, {50, 12, 100}, {180, 30, 80}, {250, 140, 30}, {255, 250, 190}};
    const int last = (int)(sizeof stops / sizeof stops[0]) - 1;
    if (t < 0.0) t = 0.0;
    if (t > 1.0) t = 1.0;
    double at = t * last;
    int k = at >= last ? last - 1 : (int)at;
    double f = at - k;
    uint32_t red = (uint32_t)lround(stops[k].r + f * (stops[k + 1].r - stops[k].r));
    uint32_t green = (uint32_t)lround(stops[k].g + f * (stops[k + 1].g - stops[k].g));
    uint32_t blue = (uint32_t)lround(stops[k].b + f * (stops[k + 1].b - stops[k].b));
    return red << 16 | green << 8 | blue;
}

// Power per column and pixel row, in dB: the mean power spectrum of the
// Hann-windowed stretches of the mono mix that begin in the column, written
// straight into the picture's pixels.
static bool draw_spectrogram(const Report &r, cairo_surface_t *surface) {
    float *in = fftwf_alloc_real(FFT_SIZE);
    fftwf_complex *out = fftwf_alloc_complex(FFT_SIZE / 2 + 1);
    double *power = (double *)calloc(FFT_SIZE / 2 + 1, sizeof(double));
    double *window = (double *)malloc(sizeof(double) * FFT_SIZE);
    float *db = (float *)malloc(sizeof(float) * AREA_WIDTH * SPECTRUM_HEIGHT);
    bool ok = in && out && power && window && db;
    if (ok) {
        for (int32_t i = 0; i < FFT_SIZE; i++) window[i] = 0.5 - 0.5 * cos(2.0 * M_PI * i / FFT_SIZE);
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
                    in[i] = (float)(v * window[i]);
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
                    p = power[(int32_t)lround(sqrt(low * high) / bin_hz)];
                }
                float value = (float)(10.0 * log10(p / stretches + 1e-20));
                db[(size_t)c * SPECTRUM_HEIGHT + y] = value;
                if (value > loudest) loudest = value;
            }
        }
        fftwf_destroy_plan(plan);
        cairo_surface_flush(surface);
        uint8_t *pixels = cairo_image_surface_get_data(surface);
        int stride = cairo_image_surface_get_stride(surface);
        for (int32_t y = 0; y < SPECTRUM_HEIGHT; y++) {
            uint32_t *row = (uint32_t *)(pixels + (size_t)(SPECTRUM_TOP + y) * stride) + LEFT;
            for (int32_t c = 0; c < AREA_WIDTH; c++)
                row[c] = heat(1.0 - (loudest - db[(size_t)c * SPECTRUM_HEIGHT + y]) / SPECTRUM_RANGE_DB);
        }
        cairo_surface_mark_dirty(surface);
    }
    fftwf_free(in);
    fftwf_free(out);
    free(power);
    free(window);
    free(db);
    if (!ok) errno = ENOMEM;
    return ok;
}

static void draw_frequency_axis(cairo_t *cr) {
    static const double ticks[] = {50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
    static const char *const labels[] = {"50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"};
    for (size_t k = 0; k < sizeof ticks / sizeof ticks[0]; k++) {
        int32_t y =
            SPECTRUM_TOP + (int32_t)lround(log(ticks[k] / HIGHEST_HZ) / log(LOWEST_HZ / HIGHEST_HZ) * SPECTRUM_HEIGHT);
        crisp_line(cr, LEFT - 4, y, LEFT - 1, y, TEXT);
        text(cr, LEFT - 6, y + TEXT_SIZE / 2 - 1, labels[k], TEXT, ALIGN_RIGHT);
    }
    text(cr, 4, SPECTRUM_TOP - 6, "Hz", TEXT);
}

static void draw_loudness(cairo_t *cr, const Report &r) {
    char label[32];
    for (double lufs = LOUDNESS_TOP; lufs >= LOUDNESS_FLOOR; lufs -= 10.0) {
        int32_t y = (int32_t)lround(y_of_loudness(lufs));
        crisp_line(cr, LEFT, y, LEFT + AREA_WIDTH - 1, y, GRID, 2.0);
        snprintf(label, sizeof label, "%.0f", lufs);
        text(cr, LEFT - 6, y + TEXT_SIZE / 2 - 1, label, TEXT, ALIGN_RIGHT);
    }
    text(cr, 4, TOP - 6, "LUFS", TEXT);
    // Each bar's own loudness as a step, the short-term loudness as a line.
    cairo_set_line_width(cr, 1.0);
    for (int32_t b = 0; b < r.bar_count; b++) {
        if (!isfinite(r.bars[b].loudness)) continue;
        int64_t end = (int64_t)(b + 1) * r.bar_frames < r.frames ? (int64_t)(b + 1) * r.bar_frames : r.frames;
        int32_t y = (int32_t)lround(y_of_loudness(r.bars[b].loudness));
        crisp_line(cr, x_of(r, (int64_t)b * r.bar_frames), y, x_of(r, end) - 1, y, BAR_LOUDNESS);
    }
    cairo_set_line_width(cr, 1.5);
    colour(cr, SHORT_TERM);
    bool drawing = false;
    for (int32_t c = 0; c < REPORT_CURVE_POINTS; c++) {
        if (!isfinite(r.curve[c])) {
            drawing = false;
            continue;
        }
        double x = x_of(r, (int64_t)(c + 1) * r.frames / REPORT_CURVE_POINTS) - 0.5;
        double y = y_of_loudness(r.curve[c]) + 0.5;
        if (drawing)
            cairo_line_to(cr, x, y);
        else
            cairo_move_to(cr, x, y);
        drawing = true;
    }
    cairo_stroke(cr);
    if (isfinite(r.integrated)) {
        int32_t y = (int32_t)lround(y_of_loudness(r.integrated));
        crisp_line(cr, LEFT, y, LEFT + AREA_WIDTH - 1, y, INTEGRATED, 6.0);
    }
}

static void draw_marks(cairo_t *cr, const Report &r) {
    // Bar lines through the loudness panel, ticks on the spectrogram's edges.
    for (int64_t b = 1; b * r.bar_frames < r.frames; b++) {
        int32_t x = x_of(r, b * r.bar_frames);
        crisp_line(cr, x, TOP, x, TOP + LOUDNESS_HEIGHT - 1, BAR_LINE);
        crisp_line(cr, x, SPECTRUM_TOP - 4, x, SPECTRUM_TOP - 1, GRID);
        crisp_line(cr, x, SPECTRUM_TOP + SPECTRUM_HEIGHT, x, SPECTRUM_TOP + SPECTRUM_HEIGHT + 3, GRID);
    }
    // The scene rows through both panels, numbered above.
    char label[16];
    for (int32_t k = 0; k < r.scene_count; k++) {
        int32_t x = x_of(r, r.scenes[k].first);
        crisp_line(cr, x, TOP - 2, x, TOP + LOUDNESS_HEIGHT - 1, SCENE_LINE);
        crisp_line(cr, x, SPECTRUM_TOP, x, SPECTRUM_TOP + SPECTRUM_HEIGHT - 1, SCENE_LINE);
        snprintf(label, sizeof label, "%d", r.scenes[k].row);
        text(cr, x + 2, TOP - 4, label, SCENE_LINE);
    }
}

static void draw_time_axis(cairo_t *cr, const Report &r) {
    double seconds = (double)r.frames / SAMPLE_RATE;
    double step = seconds > 60 ? 10.0 : seconds > 12 ? 2.0 : seconds > 3 ? 0.5 : 0.1;
    char label[32];
    const int32_t axis = SPECTRUM_TOP + SPECTRUM_HEIGHT;
    for (double t = 0.0; t <= seconds + 1e-9; t += step) {
        int32_t x = x_of(r, (int64_t)llround(t * SAMPLE_RATE));
        crisp_line(cr, x, axis + 4, x, axis + 8, TEXT);
        snprintf(label, sizeof label, step < 1.0 ? "%.1f" : "%.0f", t);
        text(cr, x, axis + 10 + TEXT_SIZE, label, TEXT, ALIGN_CENTRE);
    }
    text(cr, LEFT + AREA_WIDTH, PLOT_HEIGHT - 4, "seconds", TEXT, ALIGN_RIGHT);
}

static void draw_titles(cairo_t *cr, const Report &r) {
    char title[160];
    double x = LEFT, y = 14;
    x += text(cr, x, y, "short-term loudness (3 s)", SHORT_TERM) + 14;
    x += text(cr, x, y, "loudness per bar", BAR_LOUDNESS) + 14;
    if (isfinite(r.integrated))
        snprintf(title, sizeof title, "integrated %.1f LUFS", r.integrated);
    else
        snprintf(title, sizeof title, "integrated: silent");
    x += text(cr, x, y, title, INTEGRATED) + 14;
    text(cr, x, y, "scenes (timeline rows)", SCENE_LINE);
    snprintf(title, sizeof title, "spectrogram of the mix, %.0f dB range", SPECTRUM_RANGE_DB);
    text(cr, LEFT, SPECTRUM_TOP - 6, title, TEXT);
}

static cairo_status_t write_to(void *closure, const unsigned char *data, unsigned int length) {
    return out_write((OutFile *)closure, data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

bool plot_report(const Report &r, const char *path) {
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, PLOT_WIDTH, PLOT_HEIGHT);
    cairo_t *cr = cairo_create(surface);
    bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    if (!ok) errno = ENOMEM;
    if (ok) {
        colour(cr, BACKGROUND);
        cairo_paint(cr);
        ok = draw_spectrogram(r, surface);
    }
    if (ok) {
        cairo_select_font_face(cr, TYPEFACE, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, TEXT_SIZE);
        draw_marks(cr, r);
        draw_loudness(cr, r);
        draw_frequency_axis(cr);
        draw_time_axis(cr, r);
        draw_titles(cr, r);
        cairo_surface_flush(surface);
        OutFile out;
        ok = out_open(&out, path);
        if (ok) {
            // A failed write is kept in `out` with its errno; out_close reports it.
            cairo_status_t written = cairo_surface_write_to_png_stream(surface, write_to, &out);
            if (written != CAIRO_STATUS_SUCCESS && !out.error) {
                out_abandon(&out);
                errno = ENOMEM;
                ok = false;
            } else {
                ok = out_close(&out);
            }
        }
    }
    int saved = errno;
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    errno = saved;
    return ok;
}
