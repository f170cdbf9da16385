// The command line: the usage, and the options read and checked into
// `options`.
#include "capture.h"

#include "args.h"
#include "position.h"
#include "shown.h"
#include "usage.h"

#include <stdio.h>
#include <string.h>

// Defaults before any option is read, among them DEFAULT_FPS and QUALITY_WEB; the braces fill the
// fields of Options in their declared order, so a field added or moved there must be matched here.
Options options = {nullptr, DEFAULT_FPS, {0, 1}, {0, 0}, "0",   nullptr, {},    0,     QUALITY_WEB, 0,
                   0,       0,           {},     false,  false, false,   false, false, false};
// The name that prefixes every usage error here, and the name arg_scan is given.
const char COMMAND[] = "orvanta-capture";

// A printf format: each %d takes, in order, one argument of print_usage, so a figure added to or
// removed from the text needs its argument added or removed at the same place in that list (20 of
// each now).
static const char USAGE[] =  // printf: the figures of print_usage
    "usage: orvanta-capture OUTDIR [--quality Q] [--scale N] [--size WxH] [--fps N]\n"
    "                              [--from M] [--to M] [--quiet]\n"
    "       orvanta-capture OUTDIR --at M[,M...] [--quiet]\n"
    "       orvanta-capture --version\n"
    "\n"
    "Renders the demo offline, picture by picture, with the demo's own synthesizer\n"
    "and renderer, into OUTDIR (made if missing):\n"
    "  orvanta.wav   the sound heard during the captured frames: 16-bit stereo PCM\n"
    "                at %d Hz, the same samples as 'orvanta-song render' of the\n"
    "                embedded song gives for those frames\n"
    "  orvanta.mp4   the video at N frames per second with that sound, encoded by\n"
    "                ffmpeg (orvanta.mkv with --quality archive). Without ffmpeg on\n"
    "                PATH the pictures go into OUTDIR/frames/000000.png, 000001.png,\n"
    "                ... instead.\n"
    "\n"
    "  --quality web      (the default) for players and video sites: H.264 in 4:2:0\n"
    "                     (BT.709) tuned to keep thin coloured lines, AAC 256 kbit/s\n"
    "  --quality archive  lossless: every frame decodes to the picture drawn (RGB\n"
    "                     H.264, tagged as sRGB), the sound as FLAC, in Matroska;\n"
    "                     large; the same command gives the same file\n"
    "  --quality preview  the quickest: fast H.264 in 4:2:0, AAC 192 kbit/s\n"
    "  --scale N     web and preview: every pixel an NxN block (N from 1 to %d)\n"
    "  --size WxH    web and preview: the video's frame, even sides from %dx%d to\n"
    "                %dx%d; the picture fills its height (or width), upscaled to\n"
    "                the next whole multiple and shrunk smoothly to fit, black bars\n"
    "                around it (1440x1080 in 1920x1080); with --scale, the scaled\n"
    "                picture in the middle\n"
    "  --fps N       frames per second, a whole number from 1 to %d (default %d)\n"
    "  --from M      start at the first frame at or after moment M (default 0)\n"
    "  --to M        stop before the first frame at or after moment M (default:\n"
    "                the end of the demo, whose last frame the video includes)\n"
    "  --at M,M,...  no video and no sound: one picture per moment, OUTDIR/at-SSS.SSS.png\n"
    "                (at-F@R.png, at-row-N.png, at-bar-N.png for those forms)\n"
    "  --quiet       no progress\n"
    "An option's value may follow it as --fps=30 or --fps 30. A moment M is, as\n"
    "orvanta-song takes it, seconds (75.5, 1., .25), a song row of %d audio\n"
    "frames (row:544) or a bar of %d rows counting from 0 (bar:34, row 544);\n"
    "or frame F at R frames a second, F@R (3731@60 is 3731/60 s exactly, a\n"
    "moment no whole millisecond names: only rates that divide 1000 have every\n"
    "frame on a millisecond).\n"
    "\n"
    "Frame k stands at t = k / N seconds. Before it is drawn the mixer has run\n"
    "whole %d-frame device calls up to the first that brings it to t x %d +\n"
    "%d frames, as a device one buffer ahead would, and the renderer is given\n"
    "floor(1000 t) ms. A frame the renderer's pacing leaves undrawn (the first,\n"
    "which comes before %d ms, and some above %d frames per second) repeats the\n"
    "picture before it; frame 0 is black. The demo ends at the first frame drawn\n"
    "once the mixer has passed sample %d (song row %d, plus the buffer the\n"
    "song position lags by); that frame is the video's last. With --from, the last\n"
    "frame a full run draws before the span is drawn first, unseen, so that the\n"
    "span starts exactly as it does in a full run. The WAV holds audio frames\n"
    "floor(%d a) to floor(%d b) - 1, where a is the first frame's moment and\n"
    "b the moment after the last frame.\n"
    "\n"
    "The encoder runs beside the renderer when it keeps up (the progress says\n"
    "render+encode); a larger frame in web quality goes first into a lossless\n"
    "intermediate (1/2 render), encoded in a second pass (2/2 encode) that gives\n"
    "the same video. The progress is one bar for the whole job with the time it\n"
    "has left, rewritten in place on a terminal; elsewhere a plain line at each\n"
    "tenth. A frame larger than 1920x1080 (--scale 3 and above, a larger --size),\n"
    "or faster than 60 fps at that size, needs an H.264 level above 4.2, which\n"
    "many hardware decoders refuse: the capture warns of it.\n"
    "\n"
    "A --at moment is drawn in the same way at its own time (--fps plays no part).\n"
    "Moments are taken in ascending order; one less than %d ms after the one before\n"
    "is not drawn and repeats it, as in the demo. Moments after the demo's end, and\n"
    "two forms of one moment (row:544,bar:34), are refused.\n"
    "\n"
    "Needs an X display with OpenGL (DISPLAY; a virtual one such as Xvfb will do).\n"
    "The same command gives the same WAV bytes and the same pictures on every run,\n"
    "and with the same ffmpeg the same video file, whatever the processor count.\n"
    "Prints the paths it wrote on standard output, progress on standard error.\n"
    "\n"
    "Every file is made under a temporary name and put in place only once the\n"
    "capture is complete, the frames in a folder of their own: a failed or\n"
    "interrupted capture (Ctrl-C, SIGTERM, SIGHUP) leaves the earlier outputs as\n"
    "they were, and removes OUTDIR again when it made it. Captures into one\n"
    "OUTDIR at the same time keep apart until the end, when they put their files\n"
    "in place one at a time: the video and the sound there are always one\n"
    "capture's, the last to finish. A symbolic link is followed; a device or a FIFO is\n"
    "written to. A video that ffmpeg leaves short fails the capture.\n"
    "Exit status: 0 done, 1 the capture failed, 2 a usage error, 128 + the signal\n"
    "when interrupted (130 for Ctrl-C).\n";

void print_usage() {
    // 1000 / FRAME_INTERVAL_MS is the rate above which the renderer's pacing can leave frames
    // undrawn; AUDIO_SAMPLE_RATE appears four times because the text names the rate at four
    // places.
    printf(USAGE, AUDIO_SAMPLE_RATE, MAX_SCALE, DISPLAY_WIDTH, DISPLAY_HEIGHT, MAX_FRAME_SIDE, MAX_FRAME_SIDE, MAX_FPS,
           DEFAULT_FPS, SONG_ROW_FRAMES, POSITION_ROWS_PER_BAR, DEVICE_FRAMES, AUDIO_SAMPLE_RATE, POSITION_LAG_FRAMES,
           FRAME_INTERVAL_MS, 1000 / FRAME_INTERVAL_MS, DEMO_END_FRAME, DEMO_END_ROW, AUDIO_SAMPLE_RATE,
           AUDIO_SAMPLE_RATE, FRAME_INTERVAL_MS);
}

// A whole number from 1 to `max`, digits only.
static bool parse_whole(const char *s, int32_t max, int32_t *result) {
    // Digits only: no sign, no spaces, and leading zeros are taken, so "007" gives 7.
    int32_t value = 0;
    if (!*s) return false;
    for (; *s; s++) {
        if (*s < '0' || *s > '9') return false;
        value = value * 10 + (*s - '0');
        // Checked after every digit, so a long number fails as soon as it passes max: with max 60,
        // "0070" stops at 70.
        if (value > max) return false;
    }
    *result = value;
    // "0" or "000" still writes 0 into *result but fails, which keeps 0 free to mean that --scale
    // or --size was not given.
    return value >= 1;
}

// "WIDTHxHEIGHT"; layout_video judges the numbers.
static bool parse_size(const char *s) {
    // Splits at the first lowercase 'x': "1920x1080x2" leaves "1080x2" for the height, which
    // parse_whole refuses, and "1920X1080" has no split at all.
    const char *x = strchr(s, 'x');
    char width[16];
    // A width of 16 characters or more cannot fit the buffer with its terminator and fails the
    // whole size.
    if (!x || (size_t)(x - s) >= sizeof width) return false;
    memcpy(width, s, (size_t)(x - s));
    width[x - s] = '\0';
    // The width is stored even when the height then fails; the usage error that follows ends the
    // run, so the half-written size is never used.
    return parse_whole(width, INT32_MAX / 10, &options.frame_width) &&
           parse_whole(x + 1, INT32_MAX / 10, &options.frame_height);
}

// The index is the Quality value stored by parse_quality, so this list must follow that enum's
// order.
static const char *const QUALITY_NAMES[] = {"archive", "web", "preview"};  // in Quality's order

static bool parse_quality(const char *s) {
    // Exact, case-sensitive match; an unknown name leaves options.quality as it was and fails.
    for (size_t i = 0; i < sizeof QUALITY_NAMES / sizeof QUALITY_NAMES[0]; i++) {
        if (strcmp(s, QUALITY_NAMES[i]) == 0) {
            options.quality = (Quality)i;
            return true;
        }
    }
    return false;
}

// Compares only the parsed times, never the text, so two forms of one moment compare equal.
static int32_t compare_moments(const AtMoment *a, const AtMoment *b) { return moment_compare(a->t, b->t); }

// The picture's name for a moment given as `text`.
static void name_moment(AtMoment *m, const char *text) {
    // Starts as zero seconds so that a moment parse_position does not take still reaches the
    // seconds branches with defined fields.
    Position position = {Position::SECONDS, 0, 0};
    const char *at = strchr(text, '@');
    if (at) {
        snprintf(m->name, sizeof m->name, "at-%.*s@%s.png", (int)(at - text), text, at + 1);
    } else if (parse_position(text, &position) && position.unit != Position::SECONDS) {
        // Row and bar moments are named by their count: "bar:34" becomes "at-bar-34.png".
        snprintf(m->name, sizeof m->name, "at-%s-%lld.png", position.unit == Position::ROW ? "row" : "bar",
                 (long long)position.count);
    } else if (position.nanoseconds % 1000000 == 0) {
        // A moment on a whole millisecond: 75.5 s has count 75 and 500000000 ns, giving
        // "at-075.500.png".
        snprintf(m->name, sizeof m->name, "at-%03lld.%03d.png", (long long)position.count,
                 position.nanoseconds / 1000000);
    } else {
        // Here nanoseconds is not a multiple of a million, so it is nonzero and the trimming loop
        // ends.
        int32_t digits = 9, fraction = position.nanoseconds;
        // Trailing zeros are dropped while counting the digits left: 12500 ns becomes 125 with 7
        // digits, so "%0*d" writes 0000125 and the name is "at-000.0000125.png".
        for (; fraction % 10 == 0; fraction /= 10) digits--;
        snprintf(m->name, sizeof m->name, "at-%03lld.%0*d.png", (long long)position.count, digits, fraction);
    }
}

// "S,S,...": sorted (check_options refuses two that are one moment).
static bool parse_moments(const char *list) {
    char item[32];
    while (true) {
        const char *comma = strchr(list, ',');
        size_t length = comma ? (size_t)(comma - list) : strlen(list);
        // An item of 32 characters or more, or one more moment than MAX_MOMENTS across all --at
        // options, fails the whole option.
        if (length >= sizeof item || options.moment_count == MAX_MOMENTS) return false;
        memcpy(item, list, length);
        item[length] = '\0';
        // Parsed straight into the next free slot; the count only grows once the item is taken, so
        // a failed item leaves no entry.
        AtMoment *m = &options.moments[options.moment_count];
        if (!parse_moment(item, &m->t)) return false;
        // Keeps the moment as typed for the duplicate message in check_options.
        memcpy(m->text, item, length + 1);
        name_moment(m, item);
        // moment_count is never reset here, so a second --at appends to the first and the sort
        // below covers both.
        options.moment_count++;
        // The last item has no comma after it and ends the list.
        if (!comma) break;
        list = comma + 1;
    }
    // Stable for equal moments: insertion sort over at most MAX_MOMENTS.
    for (int32_t i = 1; i < options.moment_count; i++)
        for (int32_t j = i; j > 0 && compare_moments(&options.moments[j - 1], &options.moments[j]) > 0; j--) {
            // Moves an item down only past a strictly later moment, so equal moments keep their
            // command-line order and are reported in that order.
            AtMoment swap = options.moments[j];
            options.moments[j] = options.moments[j - 1];
            options.moments[j - 1] = swap;
        }
    return true;
}

// Shared by the --from, --to and --at errors so the three list the same forms.
static const char MOMENT_FORMS[] = "seconds (75.5), row:N, bar:N or frame@rate (3731@60)";

// The options' codes for args.h.
enum { OPT_QUIET = ARG_FIRST_OPTION, OPT_FPS, OPT_QUALITY, OPT_SCALE, OPT_SIZE, OPT_FROM, OPT_TO, OPT_AT };

// One option and its value. Returns 0, or the exit status of a usage error it has reported.
static int take_option(int option, const char *value) {
    switch (option) {
    case OPT_QUIET: options.quiet = true; return 0;
    case OPT_FPS:
        // Set before the value is checked: --fps has a default, so only this flag tells
        // check_options that --fps was given alongside --at.
        options.fps_given = true;
        if (!parse_whole(value, MAX_FPS, &options.fps))
            return usage_error(COMMAND, "--fps needs a whole number from 1 to %d, not '%s'", MAX_FPS, shown(value));
        return 0;
    case OPT_QUALITY:
        // For the same reason: web is also the default, so the flag is what marks an explicit
        // --quality.
        options.quality_given = true;
        if (!parse_quality(value))
            return usage_error(COMMAND, "--quality needs archive, web or preview, not '%s'", shown(value));
        return 0;
    // No flag is kept for --scale: any value stored is at least 1, so a nonzero scale is itself
    // the mark that it was given.
    case OPT_SCALE:
        if (!parse_whole(value, MAX_SCALE, &options.scale))
            return usage_error(COMMAND, "--scale needs a whole number from 1 to %d, not '%s'", MAX_SCALE, shown(value));
        return 0;
    case OPT_SIZE:
        if (!parse_size(value))
            return usage_error(COMMAND, "--size needs WIDTHxHEIGHT, such as 1920x1080, not '%s'", shown(value));
        return 0;
    case OPT_FROM:
    case OPT_TO: {
        bool from = option == OPT_FROM;
        // The text is kept next to the parsed moment so that the --from after --to error can show
        // both as typed.
        if (!parse_moment(value, from ? &options.from : &options.to))
            return usage_error(COMMAND, "%s needs %s, not '%s'", from ? "--from" : "--to", MOMENT_FORMS, shown(value));
        (from ? options.from_given : options.to_given) = true;
        (from ? options.from_text : options.to_text) = value;
        return 0;
    }
    case OPT_AT:
        // A repeated option of the other kinds keeps its last value.
        options.at_given = true;
        if (!parse_moments(value))
            return usage_error(COMMAND, "--at needs up to %d moments M,M,..., each %s, not '%s'", MAX_MOMENTS,
                               MOMENT_FORMS, shown(value));
        return 0;
    }
    // A code outside this switch is ignored.
    return 0;
}

// What the options ask for together. Returns 0, or the exit status of a
// usage error it has reported.
static int check_options() {
    // OUTDIR is required in every mode, --at included.
    if (!options.outdir) return usage_error(COMMAND, "no OUTDIR given");
    // Zero scale and zero width mean neither --scale nor --size was given.
    bool scaled = options.scale || options.frame_width;
    if (options.at_given &&
        (options.fps_given || options.from_given || options.to_given || options.quality_given || scaled))
        return usage_error(COMMAND,
                           "--at makes pictures, not a video: it takes no --fps, --from, --to, --quality, --scale or "
                           "--size");
    // Only an explicit archive reaches this, since the default is web.
    if (options.quality == QUALITY_ARCHIVE && scaled)
        return usage_error(COMMAND, "--quality archive keeps the pictures as drawn: it takes no --scale or --size");
    // layout_video fills options.layout from scale and size, with zeros meaning not given; each
    // failure kind gets its own message.
    switch (layout_video(options.scale, options.frame_width, options.frame_height, &options.layout)) {
    case LAYOUT_OK: break;
    // Falls through to the size message.
    case LAYOUT_BAD_SCALE:  // parse_whole has kept it in range
    case LAYOUT_BAD_SIZE:
        return usage_error(COMMAND, "--size needs even sides from %dx%d to %dx%d, not %dx%d", DISPLAY_WIDTH,
                           DISPLAY_HEIGHT, MAX_FRAME_SIDE, MAX_FRAME_SIDE, options.frame_width, options.frame_height);
    // The scaled picture does not fit the given frame, so the message shows its size next to the
    // frame's.
    case LAYOUT_NO_ROOM:
        return usage_error(COMMAND, "--scale %d makes the picture %dx%d, larger than --size %dx%d", options.scale,
                           DISPLAY_WIDTH * options.scale, DISPLAY_HEIGHT * options.scale, options.frame_width,
                           options.frame_height);
    }
    // Two forms of one moment (row:544 and bar:34) would make one picture
    // under two names, or drop one of them unsaid.
    for (int32_t i = 1; i < options.moment_count; i++)
        if (compare_moments(&options.moments[i - 1], &options.moments[i]) == 0)
            return usage_error(COMMAND, "--at %s and %s are the same moment: give it once",
                               shown(options.moments[i - 1].text), shown(options.moments[i].text));
    // Only a later start is refused: --from equal to --to passes here.
    if (options.to_given && moment_compare(options.from, options.to) > 0)
        return usage_error(COMMAND, "--from %s is after --to %s", shown(options.from_text), shown(options.to_text));
    return 0;
}

// Returns 0, or the exit status of a usage error it has reported.
int parse_command_line(int argc, char **argv) {
    // getopt-style long options ending in an empty entry; each entry's last field is the OPT_ code
    // that next_arg returns for it.
    static const option OPTIONS[] = {
        {"quiet", no_argument, nullptr, OPT_QUIET},
        {"fps", required_argument, nullptr, OPT_FPS},
        {"quality", required_argument, nullptr, OPT_QUALITY},
        {"scale", required_argument, nullptr, OPT_SCALE},
        {"size", required_argument, nullptr, OPT_SIZE},
        {"from", required_argument, nullptr, OPT_FROM},
        {"to", required_argument, nullptr, OPT_TO},
        {"at", required_argument, nullptr, OPT_AT},
        {},
    };
    ArgScan scan = arg_scan(COMMAND, argc, argv, OPTIONS);
    for (int code; (code = next_arg(&scan)) != ARG_END;) {
        // Ends parsing at once with EXIT_TROUBLE, before any of the checks below.
        if (code == ARG_ERROR) return EXIT_TROUBLE;
        if (code == ARG_OPERAND) {
            // Every operand but the first is refused, whatever its place among the options.
            if (options.outdir) return usage_error(COMMAND, "one OUTDIR only; a second: '%s'", shown(scan.value));
            options.outdir = scan.value;
            continue;
        }
        // Each option is taken as it comes; how options combine is judged only after all of them
        // are read.
        int status = take_option(code, scan.value);
        if (status) return status;
    }
    // Runs once the whole line is read, so the order of the options has no effect on which
    // combinations are refused: --at before --fps fails as --fps before --at does.
    return check_options();
}
