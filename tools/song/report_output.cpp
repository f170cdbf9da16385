// The report's figures as text for a person and as JSON for scripts.
#include "report.h"

#include <math.h>
#include <stdio.h>

enum { CLAMP_PLACES_SHOWN = 12 };  // the text lists the first beats with clamps; JSON lists all

static double seconds(int64_t frame) { return (double)frame / SAMPLE_RATE; }

// "-14.3" or "silent": one figure in a column of `width`, its unit after a
// number.
static void figure(double value, int width, int decimals, const char *unit = "") {
    if (isfinite(value))
        printf(" %*.*f%s", width, decimals, value, unit);
    else
        printf(" %*s", width, "silent");
}

static void channel_list(const char *label, uint32_t bits) {
    if (!bits) return;
    printf("  %s", label);
    for (int32_t j = 1; j < SYNTH_CHANNELS; j++)
        if (bits >> j & 1) printf(" %d", j);
}

bool print_report(const Report &r) {
    int64_t samples = 2 * (int64_t)r.frames;
    printf("%s: %d frames (%.2f s), ", shown(r.song), r.frames, seconds(r.frames));
    // A song without a tempo has no rows of its own: its bars are measured in the demo's.
    if (r.bpm_played > 0)
        printf("rows of %d frames (%.2f bpm played)", r.row_length, r.bpm_played);
    else
        printf("no tempo: bars of the demo's rows of %d frames", r.row_length);
    printf(", %d bars of %d rows\n", r.bar_count, (int)ROWS_PER_BAR);
    printf("\n");
    printf("integrated loudness");
    figure(r.integrated, 8, 1, " LUFS");
    printf("\nloudness range     ");
    figure(r.range, 8, 1, " LU");
    printf("\ntrue peak          ");
    figure(r.true_peak, 8, 1, " dBTP");
    printf("   (highest sample");
    figure(r.sample_peak, 0, 1, " dBFS");
    printf(")\n");
    printf("clamped samples     %8lld of %lld (%.4f %%)\n", (long long)r.clamped, (long long)samples,
           samples ? 100.0 * (double)r.clamped / (double)samples : 0.0);
    printf("DC offset           left %+.6f, right %+.6f of full scale\n", r.dc[0], r.dc[1]);
    printf("below 20 Hz         %8.4f %% of the power\n", 100.0 * r.below_20hz);
    if (r.clamp_place_count) {
        printf("clamps fall in bar.beat:");
        for (int32_t k = 0; k < r.clamp_place_count && k < CLAMP_PLACES_SHOWN; k++)
            printf(" %d.%d (%lld)", r.clamp_places[k].bar, r.clamp_places[k].beat,
                   (long long)r.clamp_places[k].samples);
        if (r.clamp_place_count > CLAMP_PLACES_SHOWN)
            printf(" and %d more beats", r.clamp_place_count - CLAMP_PLACES_SHOWN);
        printf("\n");
    }

    const EndingFigures &e = r.ending;
    if (e.measured) {
        printf("ending              bars %lld-%lld", (long long)(e.first / r.bar_frames),
               (long long)((e.end - 1) / r.bar_frames));
        figure(e.loudness, 0, 1, " LUFS");
        printf(",");
        figure(e.drop, 0, 1, " LU");  // "silent" when the ending is
        printf(" below bars %lld-%lld", (long long)(e.before_first / r.bar_frames),
               (long long)((e.first - 1) / r.bar_frames));
        figure(e.before, 0, 1, " LUFS");
        printf("; last half second");
        figure(e.last_half_second, 0, 1, " dBFS");
        printf("\n");
    }

    printf("\nper channel, heard alone\n");
    printf("channel  peak dBFS  loudness LUFS  clamped  DC offset\n");
    for (int32_t k = 0; k < r.channel_count; k++) {
        const ChannelFigures &c = r.channels[k];
        printf("%7d", c.channel);
        figure(c.peak, 10, 1);
        figure(c.loudness, 14, 1);
        printf(" %8lld  %+.6f\n", (long long)c.clamped, c.dc);
    }

    printf("\nper scene of the demo (timeline row), and what changes at its first row\n");
    printf("scene    row   start s    end s  loudness LUFS  step LU  channels\n");
    for (int32_t k = 0; k < r.scene_count; k++) {
        const SceneFigures &s = r.scenes[k];
        printf("%5d %6lld %9.2f %8.2f", s.row, (long long)(s.first / r.row_length), seconds(s.first), seconds(s.end));
        figure(s.loudness, 14, 1);
        if (s.has_step)
            printf(" %+8.1f", s.step);
        else
            printf(" %8s", "-");
        channel_list("start:", s.starts);
        channel_list("stop:", s.stops);
        printf("\n");
    }

    printf("\nper bar\n");
    printf("  bar    row   start s  loudness LUFS  short-term LUFS  RMS dBFS  peak dBFS  clamped\n");
    for (int32_t b = 0; b < r.bar_count; b++) {
        const BarFigures &f = r.bars[b];
        printf("%5d %6lld %9.2f", b, (long long)b * ROWS_PER_BAR, seconds((int64_t)b * r.bar_frames));
        figure(f.loudness, 14, 1);
        figure(f.short_term, 16, 1);
        figure(f.rms, 9, 1);
        figure(f.peak, 10, 1);
        printf(" %8lld%s\n", (long long)f.clamped, f.whole ? "" : "  (partial bar)");
    }
    fflush(stdout);
    return !ferror(stdout);
}

// A JSON number, or null for a silent figure.
static void json_number(const char *name, double value, const char *after) {
    if (isfinite(value))
        printf("\"%s\": %.4f%s", name, value, after);
    else
        printf("\"%s\": null%s", name, after);
}

// A JSON string: the song's name may hold anything.
static void json_channels(const char *name, uint32_t bits, const char *after) {
    printf("\"%s\": [", name);
    const char *comma = "";
    for (int32_t j = 1; j < SYNTH_CHANNELS; j++)
        if (bits >> j & 1) {
            printf("%s%d", comma, j);
            comma = ", ";
        }
    printf("]%s", after);
}

bool print_report_json(const Report &r) {
    printf("{\n  \"song\": ");
    put_json_string(stdout, r.song);
    printf(",\n  \"frames\": %d, \"seconds\": %.6f, \"row_frames\": %d, ", r.frames, seconds(r.frames), r.row_length);
    if (r.bpm_played > 0)
        printf("\"bpm_played\": %.2f", r.bpm_played);
    else
        printf("\"bpm_played\": null");  // no tempo
    printf(", \"bar_frames\": %d,\n", r.bar_frames);
    printf("  ");
    json_number("integrated_lufs", r.integrated, ", ");
    json_number("loudness_range_lu", r.range, ", ");
    json_number("true_peak_dbtp", r.true_peak, ", ");
    json_number("sample_peak_dbfs", r.sample_peak, ",\n");
    printf("  \"clamped_samples\": %lld, \"clamped_share\": %.8f,\n", (long long)r.clamped,
           r.frames ? (double)r.clamped / (2.0 * r.frames) : 0.0);
    printf("  \"dc_offset\": [%.8f, %.8f], \"below_20hz_share\": %.8f,\n", r.dc[0], r.dc[1], r.below_20hz);
    printf("  \"clamps\": [");
    for (int32_t k = 0; k < r.clamp_place_count; k++)
        printf("%s{\"bar\": %d, \"beat\": %d, \"samples\": %lld}", k ? ", " : "", r.clamp_places[k].bar,
               r.clamp_places[k].beat, (long long)r.clamp_places[k].samples);
    printf("],\n  \"ending\": ");
    const EndingFigures &e = r.ending;
    if (e.measured) {
        printf("{\"end_seconds\": %.4f, \"bars\": [%lld, %lld], \"before_bars\": [%lld, %lld], ", seconds(e.end),
               (long long)(e.first / r.bar_frames), (long long)((e.end - 1) / r.bar_frames),
               (long long)(e.before_first / r.bar_frames), (long long)((e.first - 1) / r.bar_frames));
        json_number("loudness_lufs", e.loudness, ", ");
        json_number("before_lufs", e.before, ", ");
        json_number("drop_lu", e.drop, ", ");
        json_number("last_half_second_dbfs", e.last_half_second, "}");
    } else {
        printf("null");
    }
    printf(",\n  \"channels\": [\n");
    for (int32_t k = 0; k < r.channel_count; k++) {
        const ChannelFigures &c = r.channels[k];
        printf("    {\"channel\": %d, ", c.channel);
        json_number("peak_dbfs", c.peak, ", ");
        json_number("loudness_lufs", c.loudness, ", ");
        printf("\"clamped_samples\": %lld, \"dc_offset\": %.8f}%s\n", (long long)c.clamped, c.dc,
               k + 1 < r.channel_count ? "," : "");
    }
    printf("  ],\n  \"scenes\": [\n");
    for (int32_t k = 0; k < r.scene_count; k++) {
        const SceneFigures &s = r.scenes[k];
        printf("    {\"scene\": %d, \"row\": %lld, \"start_seconds\": %.4f, \"end_seconds\": %.4f, ", s.row,
               (long long)(s.first / r.row_length), seconds(s.first), seconds(s.end));
        json_number("loudness_lufs", s.loudness, ", ");
        json_number("step_lu", s.has_step ? s.step : NAN, ", ");
        json_channels("starts", s.starts, ", ");
        json_channels("stops", s.stops, "");
        printf("}%s\n", k + 1 < r.scene_count ? "," : "");
    }
    printf("  ],\n  \"bars\": [\n");
    for (int32_t b = 0; b < r.bar_count; b++) {
        const BarFigures &f = r.bars[b];
        printf("    {\"bar\": %d, \"row\": %lld, \"start_seconds\": %.4f, ", b, (long long)b * ROWS_PER_BAR,
               seconds((int64_t)b * r.bar_frames));
        json_number("loudness_lufs", f.loudness, ", ");
        json_number("short_term_lufs", f.short_term, ", ");
        json_number("rms_dbfs", f.rms, ", ");
        json_number("peak_dbfs", f.peak, ", ");
        printf("\"dc_offset\": %.8f, ", f.dc);
        printf("\"clamped_samples\": %lld, \"silent\": %s, \"whole\": %s}%s\n", (long long)f.clamped,
               f.silent ? "true" : "false", f.whole ? "true" : "false", b + 1 < r.bar_count ? "," : "");
    }
    printf("  ]\n}\n");
    fflush(stdout);
    return !ferror(stdout);
}
