// report.h - the figures of a mix as orvanta-song report and orvanta-levels
// give them, measured once (report_measure.cpp), then printed as text or JSON
// (report_output.cpp) and drawn (report_plot.cpp).
//
// Loudness is ITU-R BS.1770 / EBU R128 through libebur128: LUFS for loudness,
// LU for differences and the loudness range, dBTP for the true peak. A figure
// of silence is -infinity (printed "silent" or null).
#pragma once

#include "scenes.h"
#include "song_tool.h"

#include <stdint.h>

struct BarFigures {
    double loudness;    // over the bar itself, LUFS
    double short_term;  // over the 3 s up to the bar's end, LUFS
    double rms;         // root mean square of both sides, dBFS
    double peak;        // highest sample, dBFS
    int64_t clamped;    // samples at the clamp
    double dc;          // mean of left and right, as a share of full scale
    bool silent;        // every sample 0
    bool whole;         // false for the last bar when the render ends inside it
};

struct SceneFigures {
    int32_t row;    // timeline row: the scene's number
    int64_t first;  // its first frame, and the frame after its last
    int64_t end;
    double loudness;  // integrated over the scene, LUFS
    bool has_step;    // scene 0 has nothing before it
    double step;      // loudness of the bar from its first row less that of the bar before, LU
    uint32_t starts;  // channels that strike notes in the bar from its first row but not the bar before
    uint32_t stops;   // and the other way round
};

struct ChannelFigures {
    int32_t channel;
    double peak;      // dBFS, the stem alone
    double loudness;  // integrated, LUFS
    int64_t clamped;  // samples at the clamp with the channel alone
    double dc;        // mean of left and right, as a share of full scale
};

struct ClampPlace {
    int32_t bar, beat;  // beat 1 to 4
    int64_t samples;
};

// How the song ends: the bars just before the demo's end row against the
// bars before them, and the last half second before the end row.
enum { ENDING_BARS = 2, BEFORE_ENDING_BARS = 4 };
struct EndingFigures {
    bool measured;  // the render reaches the end row and has all those bars
    int64_t end;    // the end row's first frame
    int64_t first;  // the first frame of the ending's bars, and of the bars before them
    int64_t before_first;
    double loudness;          // of the ending's bars, LUFS
    double before;            // of the bars before them, LUFS
    double drop;              // before less loudness, LU
    double last_half_second;  // RMS of both sides, dBFS
};

enum { REPORT_CURVE_POINTS = 1200 };  // short-term loudness points over the song, for the plot

struct Report {
    const char *tool;     // who measures, as messages name it
    bool without_curves;  // leaves out the plot's curve and the loudness range (NaN): a judge needs neither
    const char *song;
    int32_t frames;
    int32_t row_length;  // the song's own rows
    double bpm_played;   // the tempo they make (played_bpm), for the text and JSON
    int32_t bar_frames;  // ROWS_PER_BAR of them
    double integrated;   // LUFS
    double range;        // LU
    double true_peak;    // dBTP
    double sample_peak;  // dBFS
    int64_t clamped;     // samples at the clamp, of 2 * frames
    double dc[2];        // mean of left and right, as a share of full scale
    double below_20hz;   // share of the power below 20 Hz
    int32_t bar_count;
    BarFigures *bars;
    int32_t clamp_place_count;
    ClampPlace *clamp_places;  // in song order
    int32_t scene_count;
    SceneFigures scenes[TIMELINE_ROWS];
    int32_t channel_count;
    ChannelFigures channels[SYNTH_CHANNELS];
    EndingFigures ending;
    float curve[REPORT_CURVE_POINTS];  // short-term loudness at the end of each of equal stretches
    const int16_t *mix;                // the whole mix, host order, left first
};

// Measures r->mix (r->frames frames of the song, rows of r->row_length):
// every figure above but the scenes' starts and stops and the channels.
// Allocates the bars and the clamp places, which report_free frees.
void measure_mix(Report *r);
void report_free(Report *r);

// The figures of one channel heard alone: `stem` holds r.frames frames.
void measure_stem(const Report &r, const int16_t *stem, ChannelFigures *f);

// calloc, or "TOOL: out of memory" and exit status EXIT_TROUBLE.
void *report_calloc(const Report &r, size_t count, size_t size);

// dBFS of a sample value; full scale is 32768.
double dbfs(double value);

// The report as text, or as one JSON object, on standard output. Returns
// false if standard output could not take it.
bool print_report(const Report &report);
bool print_report_json(const Report &report);

// Draws the short-term loudness over a spectrogram of the mix, with bar lines
// and the scene rows marked, into the PNG file `path`. Returns false with
// errno set when it cannot be written.
bool plot_report(const Report &report, const char *path);
