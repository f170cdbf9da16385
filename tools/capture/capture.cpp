// orvanta-capture: renders the demo offline, picture by picture, into a video
// with its soundtrack, or into screenshots, with the demo's own synthesizer
// and renderer.
#include "args.h"
#include "ffmpeg.h"
#include "layout.h"
#include "level.h"
#include "out_file.h"
#include "plan.h"
#include "png.h"
#include "position.h"
#include "progress.h"
#include "shown.h"
#include "synth.h"
#include "usage.h"
#include "visuals.h"
#include "wav.h"

#include <GL/gl.h>
#include <SDL.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
    EXIT_FAILED = 1,
    EXIT_SIGNALLED = 128,   // plus the signal, as a shell reports a process it ended
    WIDTH = DISPLAY_WIDTH,  // the demo's display, read back whole
    HEIGHT = DISPLAY_HEIGHT,
    ROW_BYTES = WIDTH * 3,
    PICTURE_BYTES = HEIGHT * ROW_BYTES,
    DEFAULT_FPS = 60,
    MAX_MOMENTS = 256,
    DISPLAY_ATTEMPTS = 10,
    DISPLAY_RETRY_US = 50000,
};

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
    "is not drawn and repeats it, as in the demo. Moments after the demo's end are\n"
    "refused.\n"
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
    "OUTDIR at the same time keep apart until the end, when the last to finish\n"
    "puts its files in place. A symbolic link is followed; a device or a FIFO is\n"
    "written to. A video that ffmpeg leaves short fails the capture.\n"
    "Exit status: 0 done, 1 the capture failed, 2 a usage error, 128 + the signal\n"
    "when interrupted (130 for Ctrl-C).\n";

static void print_usage() {
    printf(USAGE, AUDIO_SAMPLE_RATE, MAX_SCALE, DISPLAY_WIDTH, DISPLAY_HEIGHT, MAX_FRAME_SIDE, MAX_FRAME_SIDE, MAX_FPS,
           DEFAULT_FPS, SONG_ROW_FRAMES, POSITION_ROWS_PER_BAR, DEVICE_FRAMES, AUDIO_SAMPLE_RATE, POSITION_LAG_FRAMES,
           FRAME_INTERVAL_MS, 1000 / FRAME_INTERVAL_MS, DEMO_END_FRAME, DEMO_END_ROW, AUDIO_SAMPLE_RATE,
           AUDIO_SAMPLE_RATE, FRAME_INTERVAL_MS);
}

// A --at moment and the picture it names: at-SSS.SSS.png for whole
// milliseconds, else after the form it was given in.
struct AtMoment {
    Moment t;
    char text[32];  // as given
    char name[48];
};

struct Options {
    const char *outdir;
    int32_t fps;
    Moment from;
    Moment to;  // den 0: to the demo's end
    const char *from_text, *to_text;
    AtMoment moments[MAX_MOMENTS];  // --at, ascending
    int32_t moment_count;
    Quality quality;
    int32_t scale;                      // 0: none asked for
    int32_t frame_width, frame_height;  // --size; 0: none asked for
    Layout layout;
    bool fps_given, from_given, to_given, at_given, quality_given;
    bool quiet;
};

static Options options = {nullptr, DEFAULT_FPS, {0, 1}, {0, 0}, "0",   nullptr, {},    0,     QUALITY_WEB, 0,
                          0,       0,           {},     false,  false, false,   false, false, false};
static const char COMMAND[] = "orvanta-capture";

// ---- messages ----

static int fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
static int fail(const char *format, ...) {
    progress_stop();  // the message on a line of its own
    va_list args;
    va_start(args, format);
    fputs("orvanta-capture: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    return EXIT_FAILED;
}

// ---- the command line ----

// A whole number from 1 to `max`, digits only.
static bool parse_whole(const char *s, int32_t max, int32_t *result) {
    int32_t value = 0;
    if (!*s) return false;
    for (; *s; s++) {
        if (*s < '0' || *s > '9') return false;
        value = value * 10 + (*s - '0');
        if (value > max) return false;
    }
    *result = value;
    return value >= 1;
}

// "WIDTHxHEIGHT"; layout_video judges the numbers.
static bool parse_size(const char *s) {
    const char *x = strchr(s, 'x');
    char width[16];
    if (!x || (size_t)(x - s) >= sizeof width) return false;
    memcpy(width, s, (size_t)(x - s));
    width[x - s] = '\0';
    return parse_whole(width, INT32_MAX / 10, &options.frame_width) &&
           parse_whole(x + 1, INT32_MAX / 10, &options.frame_height);
}

static const char *const QUALITY_NAMES[] = {"archive", "web", "preview"};  // in Quality's order

static bool parse_quality(const char *s) {
    for (size_t i = 0; i < sizeof QUALITY_NAMES / sizeof QUALITY_NAMES[0]; i++) {
        if (strcmp(s, QUALITY_NAMES[i]) == 0) {
            options.quality = (Quality)i;
            return true;
        }
    }
    return false;
}

static int32_t compare_moments(const AtMoment *a, const AtMoment *b) { return moment_compare(a->t, b->t); }

// The picture's name for a moment given as `text`.
static void name_moment(AtMoment *m, const char *text) {
    Position position = {Position::SECONDS, 0, 0};
    const char *at = strchr(text, '@');
    if (at) {
        snprintf(m->name, sizeof m->name, "at-%.*s@%s.png", (int)(at - text), text, at + 1);
    } else if (parse_position(text, &position) && position.unit != Position::SECONDS) {
        snprintf(m->name, sizeof m->name, "at-%s-%lld.png", position.unit == Position::ROW ? "row" : "bar",
                 (long long)position.count);
    } else if (position.nanoseconds % 1000000 == 0) {
        snprintf(m->name, sizeof m->name, "at-%03lld.%03d.png", (long long)position.count,
                 position.nanoseconds / 1000000);
    } else {
        int32_t digits = 9, fraction = position.nanoseconds;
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
        if (length >= sizeof item || options.moment_count == MAX_MOMENTS) return false;
        memcpy(item, list, length);
        item[length] = '\0';
        AtMoment *m = &options.moments[options.moment_count];
        if (!parse_moment(item, &m->t)) return false;
        memcpy(m->text, item, length + 1);
        name_moment(m, item);
        options.moment_count++;
        if (!comma) break;
        list = comma + 1;
    }
    // Stable for equal moments: insertion sort over at most MAX_MOMENTS.
    for (int32_t i = 1; i < options.moment_count; i++)
        for (int32_t j = i; j > 0 && compare_moments(&options.moments[j - 1], &options.moments[j]) > 0; j--) {
            AtMoment swap = options.moments[j];
            options.moments[j] = options.moments[j - 1];
            options.moments[j - 1] = swap;
        }
    return true;
}

static const char MOMENT_FORMS[] = "seconds (75.5), row:N, bar:N or frame@rate (3731@60)";

// The options' codes for args.h.
enum { OPT_QUIET = ARG_FIRST_OPTION, OPT_FPS, OPT_QUALITY, OPT_SCALE, OPT_SIZE, OPT_FROM, OPT_TO, OPT_AT };

// One option and its value. Returns 0, or the exit status of a usage error it has reported.
static int take_option(int option, const char *value) {
    switch (option) {
    case OPT_QUIET: options.quiet = true; return 0;
    case OPT_FPS:
        options.fps_given = true;
        if (!parse_whole(value, MAX_FPS, &options.fps))
            return usage_error(COMMAND, "--fps needs a whole number from 1 to %d, not '%s'", MAX_FPS, shown(value));
        return 0;
    case OPT_QUALITY:
        options.quality_given = true;
        if (!parse_quality(value))
            return usage_error(COMMAND, "--quality needs archive, web or preview, not '%s'", shown(value));
        return 0;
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
        if (!parse_moment(value, from ? &options.from : &options.to))
            return usage_error(COMMAND, "%s needs %s, not '%s'", from ? "--from" : "--to", MOMENT_FORMS, shown(value));
        (from ? options.from_given : options.to_given) = true;
        (from ? options.from_text : options.to_text) = value;
        return 0;
    }
    case OPT_AT:
        options.at_given = true;
        if (!parse_moments(value))
            return usage_error(COMMAND, "--at needs up to %d moments M,M,..., each %s, not '%s'", MAX_MOMENTS,
                               MOMENT_FORMS, shown(value));
        return 0;
    }
    return 0;
}

// What the options ask for together. Returns 0, or the exit status of a
// usage error it has reported.
static int check_options() {
    if (!options.outdir) return usage_error(COMMAND, "no OUTDIR given");
    bool scaled = options.scale || options.frame_width;
    if (options.at_given &&
        (options.fps_given || options.from_given || options.to_given || options.quality_given || scaled))
        return usage_error(COMMAND,
                           "--at makes pictures, not a video: it takes no --fps, --from, --to, --quality, --scale or "
                           "--size");
    if (options.quality == QUALITY_ARCHIVE && scaled)
        return usage_error(COMMAND, "--quality archive keeps the pictures as drawn: it takes no --scale or --size");
    switch (layout_video(options.scale, options.frame_width, options.frame_height, &options.layout)) {
    case LAYOUT_OK: break;
    case LAYOUT_BAD_SCALE:  // parse_whole has kept it in range
    case LAYOUT_BAD_SIZE:
        return usage_error(COMMAND, "--size needs even sides from %dx%d to %dx%d, not %dx%d", DISPLAY_WIDTH,
                           DISPLAY_HEIGHT, MAX_FRAME_SIDE, MAX_FRAME_SIDE, options.frame_width, options.frame_height);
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
    if (options.to_given && moment_compare(options.from, options.to) > 0)
        return usage_error(COMMAND, "--from %s is after --to %s", shown(options.from_text), shown(options.to_text));
    return 0;
}

// Returns 0, or the exit status of a usage error it has reported.
static int parse_command_line(int argc, char **argv) {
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
        if (code == ARG_ERROR) return EXIT_TROUBLE;
        if (code == ARG_OPERAND) {
            if (options.outdir) return usage_error(COMMAND, "one OUTDIR only; a second: '%s'", shown(scan.value));
            options.outdir = scan.value;
            continue;
        }
        int status = take_option(code, scan.value);
        if (status) return status;
    }
    return check_options();
}

// ---- files ----
//
// Every output is put in place only once the whole capture has succeeded:
// the WAV and the video (orvanta.mp4, or orvanta.mkv for the archive) are
// OutFiles (out_file.h); ffmpeg writes the video without sound (or the
// lossless intermediate) under a name of the capture's own, then the finished
// video with the sound into the video's temporary file; the frames of the PNG
// fallback go into a new folder that takes the place of OUTDIR/frames at the
// end.

static char wav_path[PATH_MAX], video_path[PATH_MAX], frames_path[PATH_MAX];  // as the user names them
static OutFile wav_out, video_out;
static OutFile sound_copy;             // the sound again for ffmpeg, when the WAV is written through
static bool sound_copied;              // sound_copy is open
static char video_name[16];            // orvanta.mp4 or orvanta.mkv
static char video_partial[PATH_MAX];   // ffmpeg's video without sound, or the lossless intermediate
static char mux_partial[PATH_MAX];     // the finished video, when the video file is written through
static char frames_dir[PATH_MAX];      // OUTDIR/frames with its symbolic links followed
static char frames_partial[PATH_MAX];  // the new frames until they are complete

static bool join(char *to, const char *dir, const char *name) {
    return snprintf(to, PATH_MAX, "%s/%s", dir, name) < PATH_MAX;
}

// The folders make_dirs made, as lengths of OUTDIR's prefixes, outermost
// first: a capture that leaves no file removes them again.
enum { MAX_MADE_DIRS = 64 };
static size_t made_dirs[MAX_MADE_DIRS];
static int32_t made_dir_count;

// Makes `path` and the folders above it where missing.
static bool make_dirs(const char *path) {
    char partial[PATH_MAX];
    size_t length = strlen(path);
    if (length == 0 || length >= sizeof partial) {
        errno = ENAMETOOLONG;
        return false;
    }
    for (size_t i = 1; i <= length; i++) {
        if (path[i] != '/' && path[i] != '\0') continue;
        memcpy(partial, path, i);
        partial[i] = '\0';
        if (mkdir(partial, 0777) == 0) {
            if (made_dir_count < MAX_MADE_DIRS) made_dirs[made_dir_count++] = i;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    struct stat info;
    if (stat(path, &info) != 0) return false;
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return access(path, W_OK | X_OK) == 0;
}

// Removes the folders this capture made, innermost first, as long as they
// are empty: whatever anyone has put there meanwhile stays.
static void remove_made_dirs() {
    char partial[PATH_MAX];
    while (made_dir_count > 0) {
        size_t length = made_dirs[--made_dir_count];
        memcpy(partial, options.outdir, length);
        partial[length] = '\0';
        if (rmdir(partial) != 0) break;
    }
    made_dir_count = 0;
}

// A frame this capture writes (NNNNNN.png), or one being written (NNNNNN.png.XXXXXX).
static bool is_frame_name(const char *name) {
    for (int i = 0; i < 6; i++)
        if (name[i] < '0' || name[i] > '9') return false;
    return strncmp(name + 6, ".png", 4) == 0 && (name[10] == '\0' || name[10] == '.');
}

// Removes a folder of frames: its frames, then the folder. Anything else in
// it is not the capture's to remove: the folder then stays, and is named.
static void remove_frames_folder(const char *path) {
    DIR *dir = opendir(path);
    if (!dir) return;
    for (dirent *entry; (entry = readdir(dir)) != nullptr;)
        if (is_frame_name(entry->d_name)) unlinkat(dirfd(dir), entry->d_name, 0);
    closedir(dir);
    if (rmdir(path) != 0 && errno == ENOTEMPTY)
        fprintf(stderr, "orvanta-capture: %s holds files that are not frames: kept\n", shown(path));
}

// Makes the folder the new frames go into, beside OUTDIR/frames or the
// folder a symbolic link there names, with the permissions that folder has
// or a new one would get.
static bool make_frames_partial() {
    struct stat info;
    bool exists = stat(frames_path, &info) == 0;
    if (!exists && lstat(frames_path, &info) == 0) return false;  // a link to nothing: stat's reason
    if (exists && !S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    if (exists ? !realpath(frames_path, frames_dir) : !join(frames_dir, options.outdir, "frames")) return false;
    if (snprintf(frames_partial, PATH_MAX, "%s.XXXXXX", frames_dir) >= PATH_MAX || !mkdtemp(frames_partial)) {
        frames_partial[0] = '\0';
        return false;
    }
    chmod(frames_partial, exists ? info.st_mode & 0777 : 0777 & ~out_umask());
    return true;
}

// The new frames take the place of the earlier ones, which are then removed.
static bool frames_into_place() {
    if (renameat2(AT_FDCWD, frames_partial, AT_FDCWD, frames_dir, RENAME_EXCHANGE) == 0) {
        remove_frames_folder(frames_partial);
    } else if (errno == ENOENT) {
        if (rename(frames_partial, frames_dir) != 0) return false;
    } else if (errno == EINVAL || errno == ENOSYS) {
        // A file system that cannot swap two names: the earlier frames move
        // aside first (a folder may be renamed over an empty one).
        char aside[PATH_MAX];
        if (snprintf(aside, sizeof aside, "%s.XXXXXX", frames_dir) >= PATH_MAX || !mkdtemp(aside)) return false;
        if (rename(frames_dir, aside) != 0) {
            rmdir(aside);
            return false;
        }
        if (rename(frames_partial, frames_dir) != 0) {
            int saved = errno;
            rename(aside, frames_dir);
            errno = saved;
            return false;
        }
        remove_frames_folder(aside);
    } else {
        return false;
    }
    frames_partial[0] = '\0';
    return true;
}

// Copies a file's bytes into an output.
static bool copy_into(const char *from, OutFile *out) {
    int fd = open(from, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    static char buffer[1 << 16];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 || !out_write(out, buffer, (size_t)got)) break;
    }
    int saved = errno;
    close(fd);
    errno = saved;
    return got == 0;
}

// Removes whatever half-made output a failed or interrupted run leaves.
static void discard_partials() {
    out_abandon(&wav_out);
    out_abandon(&sound_copy);
    out_abandon(&video_out);
    if (*video_partial) unlink(video_partial);
    if (*mux_partial) unlink(mux_partial);
    if (*frames_partial) remove_frames_folder(frames_partial);
    *frames_partial = '\0';
}

// ---- sound ----

static bool sound_wanted;  // false: no sound is written
static int64_t wav_first;  // audio frames wav_first .. wav_end - 1 go into the WAV
static int64_t wav_end;
static int32_t calls_mixed;

static void write_sound(const void *data, size_t size) {
    out_write(&wav_out, data, size);
    if (sound_copied) out_write(&sound_copy, data, size);
}

// The first failed write of the sound, else 0; nothing more is written then.
static int sound_error() { return wav_out.error ? wav_out.error : sound_copy.error; }

// Runs the mixer, one device call at a time, until `calls` calls are done,
// writing what falls into the WAV's span.
static void mix_to(int32_t calls) {
    int16_t device[AUDIO_VALUES];
    uint8_t wav[DEVICE_FRAMES * WAV_FRAME_BYTES];
    for (; calls_mixed < calls; calls_mixed++) {
        audio_callback(nullptr, (uint8_t *)device, (int)sizeof wav);  // also what the scope and the rings show
        if (!sound_wanted || sound_error()) continue;
        int64_t start = (int64_t)calls_mixed * DEVICE_FRAMES;
        int64_t from = start > wav_first ? start : wav_first;
        int64_t to = start + DEVICE_FRAMES < wav_end ? start + DEVICE_FRAMES : wav_end;
        if (from >= to) continue;
        int32_t count = (int32_t)(to - from);
        wav_from_device(wav, device + 2 * (from - start), count);
        write_sound(wav, (size_t)count * WAV_FRAME_BYTES);
    }
}

// The WAV, and for ffmpeg a copy of the sound it can read when the WAV goes
// to a device or a FIFO.
static bool open_sound(bool for_ffmpeg, int64_t first, int64_t end) {
    if (!out_open(&wav_out, wav_path)) return false;
    if (for_ffmpeg && !wav_out.temporary[0]) {
        static char copy_path[PATH_MAX];
        if (!join(copy_path, options.outdir, ".orvanta-sound.wav")) {
            errno = ENAMETOOLONG;
            return false;
        }
        if (!out_open(&sound_copy, copy_path)) return false;
        sound_copied = true;
    }
    sound_wanted = true;
    wav_first = first;
    wav_end = end;
    uint8_t header[WAV_HEADER_BYTES];
    wav_header(header, (int32_t)(end - first));
    write_sound(header, sizeof header);
    return !sound_error();
}

// ---- pictures ----

static uint8_t picture[PICTURE_BYTES];   // what the video shows now, rows top first
static uint8_t readback[PICTURE_BYTES];  // OpenGL's rows, bottom first

static void read_picture() {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, readback);
    for (int32_t y = 0; y < HEIGHT; y++)
        memcpy(picture + y * ROW_BYTES, readback + (HEIGHT - 1 - y) * ROW_BYTES, ROW_BYTES);
}

// Brings the sound up to moment t and has the renderer draw it. Returns
// whether it drew; `picture` then holds the new picture, else the last one.
static bool draw_moment(Moment t) {
    mix_to(moment_calls(t));
    bool drawn = render_frame(moment_ms(t)) != 0;
    if (drawn) {
        read_picture();
        SDL_GL_SwapBuffers();
    }
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }  // keys and clicks in the window change nothing here
    return drawn;
}

// Checked before anything is made, so that the usual mistake leaves nothing.
static int display_named() {
    const char *display = getenv("DISPLAY");
    if (!display || !*display)
        return fail("no display: DISPLAY is not set (run under a virtual one, e.g. xvfb-run -a orvanta-capture ...)");
    return 0;
}

static int open_display() {
    const char *display = getenv("DISPLAY");
    // SDL 1.2 has OpenGL only through X11; without this it may try a
    // text-mode driver that takes over the terminal.
    setenv("SDL_VIDEODRIVER", "x11", 0);
    // sdl12-compat draws through a scaled framebuffer of its own, which moves
    // colours by a few levels; drawing to the window itself, it reads back the
    // same pictures as classic SDL.
    setenv("SDL12COMPAT_OPENGL_SCALING", "0", 1);
    // SDL connects to the X server, drops the connection and connects again
    // at once; some X servers (Xvfb on this project's machines among them)
    // now and then reset a connection made right after another closed. A
    // short wait and another try gets through.
    for (int32_t attempt = 1; SDL_Init(SDL_INIT_VIDEO) != 0; attempt++) {
        if (attempt == DISPLAY_ATTEMPTS) return fail("cannot open the display %s: %s", display, SDL_GetError());
        SDL_Quit();
        usleep(DISPLAY_RETRY_US);
    }
    if (!SDL_SetVideoMode(WIDTH, HEIGHT, 32, SDL_OPENGL)) {
        fail("cannot open a %dx%d OpenGL window on the display %s: %s", WIDTH, HEIGHT, display, SDL_GetError());
        SDL_Quit();
        return EXIT_FAILED;
    }
    SDL_WM_SetCaption("Orvanta capture", nullptr);
    return 0;
}

static void start_synth() {
    synth_init(CAPTURE_SAMPLE_RATE);
    song_parse(embedded_song);
}

// ---- the set-up both kinds share ----

// Gives up after a failure or a signal: no half-made output and no folder
// this capture made is left.
static void give_up() {
    discard_partials();
    remove_made_dirs();
}

static int interrupted_status(const char *what) {
    fail("interrupted: %s", what);
    return EXIT_SIGNALLED + out_signal();
}

// OUTDIR, the display, the synthesizer and the renderer, as the demo starts
// them. Returns 0 or the exit status of a failure it has reported.
static int start_capture() {
    int status = display_named();
    if (status) return status;
    if (!make_dirs(options.outdir)) {
        status = fail("%s: cannot write there: %s", shown(options.outdir), strerror(errno));
        remove_made_dirs();
        return status;
    }
    status = open_display();
    if (status) {
        remove_made_dirs();
        return status;
    }
    start_synth();
    create_feedback_texture();
    return 0;
}

// ---- pictures of moments ----

static int capture_moments() {
    int32_t end_ms = demo_end_moment_ms();
    const AtMoment *last = &options.moments[options.moment_count - 1];
    if (moment_compare(last->t, ms_moment(end_ms)) > 0)
        return usage_error(COMMAND, "--at %s is after the demo's end at %d.%03d s", shown(last->text), end_ms / 1000,
                           end_ms % 1000);
    int status = start_capture();
    if (status) return status;
    for (int32_t i = 0; i < options.moment_count && !out_signal(); i++) {
        const AtMoment *m = &options.moments[i];
        draw_moment(m->t);
        char path[PATH_MAX];
        if (!join(path, options.outdir, m->name)) status = fail("%s: path too long", shown(options.outdir));
        if (!status && !png_write(path, picture, WIDTH, HEIGHT)) status = fail("%s: %s", shown(path), strerror(errno));
        if (status) break;
        printf("%s\n", path);
    }
    SDL_Quit();
    if (status || out_signal()) remove_made_dirs();  // only when nothing went into them
    if (status) return status;
    return out_signal() ? interrupted_status("the pictures before it are written") : 0;
}

// ---- a video ----

struct Encoding {
    const char *ffmpeg;  // null: PNG frames instead
    VideoFormat format;
    bool direct;  // the final video made while rendering, else a second pass over a lossless intermediate
};

// Plans the span. Returns 0, or the exit status of a usage error it has reported.
static int plan_span(VideoPlan *plan) {
    switch (plan_video(options.fps, options.from, options.to, plan)) {
    case PLAN_OK: return 0;
    case PLAN_AFTER_END: {
        // Whole microseconds, rounded down: a --from that is after the last
        // frame never prints as that frame's own moment.
        int64_t us = (int64_t)plan->demo_last * 1000000 / plan->fps;
        return usage_error(
            COMMAND, "--from %s is after the demo's end: its last frame at %d fps (frame %d) is at %d.%06d s",
            shown(options.from_text), options.fps, plan->demo_last, (int)(us / 1000000), (int)(us % 1000000));
    }
    case PLAN_EMPTY: break;
    }
    return usage_error(COMMAND, "no frame at %d fps lies between --from and --to", options.fps);
}

// Warns of a frame size and rate that many hardware decoders refuse.
static void warn_of_level(const VideoFormat *format) {
    const Layout *l = &format->layout;
    int32_t level = h264_level(l->frame_width, l->frame_height, format->fps);
    if (format->quality == QUALITY_ARCHIVE || level <= HARDWARE_LEVEL) return;
    char needed[32];
    if (level) {
        snprintf(needed, sizeof needed, "level %d.%d", level / 10, level % 10);
    } else {
        snprintf(needed, sizeof needed, "beyond level 6.2");
    }
    fprintf(stderr,
            "orvanta-capture: warning: %dx%d at %d fps needs H.264 %s; many hardware decoders play no more than "
            "level %d.%d (1920x1080 at 60 fps): a lower --fps, --scale or --size plays on more of them\n",
            l->frame_width, l->frame_height, format->fps, needed, HARDWARE_LEVEL / 10, HARDWARE_LEVEL % 10);
}

static bool write_frame_png(int32_t index) {
    char path[PATH_MAX];
    if (snprintf(path, sizeof path, "%s/%06d.png", frames_partial, index) >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    return png_write(path, picture, WIDTH, HEIGHT);
}

// A new empty file of this run's own in `dir`, named after `pattern`
// ("NAME.XXXXXX"): captures into one folder at the same time never share one.
static bool make_temporary(char *path, const char *dir, const char *pattern) {
    if (!join(path, dir, pattern)) {
        *path = '\0';
        errno = ENAMETOOLONG;
        return false;
    }
    int fd = mkostemp(path, O_CLOEXEC);
    if (fd < 0) {
        *path = '\0';
        return false;
    }
    close(fd);
    return true;
}

// The outputs, opened before anything is drawn: a name that cannot be
// written fails the capture at once.
static bool open_outputs(const Encoding *encoding, int64_t audio_first, int64_t audio_end) {
    const char *dir = options.outdir;
    snprintf(video_name, sizeof video_name, "orvanta.%s", quality_extension(options.quality));
    if (!join(wav_path, dir, "orvanta.wav") || !join(video_path, dir, video_name) || !join(frames_path, dir, "frames"))
        return !fail("%s: path too long", shown(dir));
    if (!open_sound(encoding->ffmpeg != nullptr, audio_first, audio_end))
        return !fail("%s: %s", shown(wav_path), strerror(errno));
    if (!encoding->ffmpeg) {
        if (!make_frames_partial()) return !fail("%s: %s", shown(frames_path), strerror(errno));
        return true;
    }
    if (!out_open(&video_out, video_path)) return !fail("%s: %s", shown(video_path), strerror(errno));
    if (!make_temporary(video_partial, dir, ".orvanta-video.XXXXXX"))
        return !fail("%s: %s", shown(dir), strerror(errno));
    // ffmpeg writes the video's own temporary file, unless the video is
    // written through to a device or a FIFO.
    if (!video_out.temporary[0]) {
        char pattern[32];
        snprintf(pattern, sizeof pattern, ".%s.XXXXXX", video_name);
        if (!make_temporary(mux_partial, dir, pattern)) return !fail("%s: %s", shown(dir), strerror(errno));
    }
    return true;
}

// Starts ffmpeg on the pictures, or says that PNG frames come instead.
static bool start_encoding(const Encoding *encoding) {
    if (!encoding->ffmpeg) {
        fprintf(stderr,
                "orvanta-capture: ffmpeg is not on PATH: no %s; writing the pictures as %s/NNNNNN.png instead\n",
                video_name, shown(frames_path));
        return true;
    }
    if (!encoder_start(encoding->ffmpeg, &encoding->format, encoding->direct, video_partial))
        return !fail("cannot start %s: %s", encoding->ffmpeg, strerror(errno));
    warn_of_level(&encoding->format);
    return true;
}

// Frames before the span: only the sound runs on, up to the last frame a
// full run draws, which is drawn here unseen. Returns the renderer's last
// drawn moment in milliseconds, or -1 when it failed to draw that frame.
static int32_t draw_primer(const VideoPlan *plan) {
    if (plan->primer < 0) return 0;
    Moment primer = video_moment(plan->primer, plan->fps);
    if (draw_moment(primer)) return moment_ms(primer);
    fail("the renderer did not draw frame %d, which it draws in a full run", plan->primer);
    return -1;
}

// The lossless intermediate's bytes after each picture, as a running sum
// (intermediate_work[k] for the first k): what each picture will cost the
// second pass, for its progress. ffmpeg writes the file a few seconds of
// video at a time; each step is spread evenly over the pictures since the last.
enum { MAX_VIDEO_FRAMES = MAX_FPS * (DEMO_END_FRAME / AUDIO_SAMPLE_RATE + 2) };
static int64_t intermediate_work[MAX_VIDEO_FRAMES + 1];
static int32_t work_noted;  // pictures up to which intermediate_work holds

// Notes the intermediate's size once `done` pictures have gone to ffmpeg;
// `complete` once ffmpeg has written them all.
static void note_work(int32_t done, bool complete) {
    struct stat info;
    if (done > MAX_VIDEO_FRAMES || done <= work_noted || stat(video_partial, &info) != 0) return;
    int64_t before = intermediate_work[work_noted];
    int64_t grown = info.st_size > before ? info.st_size - before : 0;
    if (grown == 0 && !complete) return;
    for (int32_t k = work_noted + 1; k <= done; k++)
        intermediate_work[k] = before + grown * (k - work_noted) / (done - work_noted);
    work_noted = done;
}

// Draws the span's frames and hands them on. False after a failure it has
// reported; true also when a signal stopped it.
static bool draw_span(const VideoPlan *plan, const Encoding *encoding, int32_t last_ms) {
    int32_t total = plan->end - plan->first;
    for (int32_t done = 0; done < total && !out_signal(); done++) {
        int32_t k = plan->first + done;
        Moment t = video_moment(k, plan->fps);
        bool expected = pacing_due(&last_ms, moment_ms(t));
        bool drawn = draw_moment(t);
        const char *problem = nullptr;
        int problem_errno = 0;  // for the problems that come from writing
        if (drawn != expected) {
            problem = expected ? "the renderer skipped a frame its pacing makes due"
                               : "the renderer drew a frame its pacing does not make due";
        } else if ((quit_requested != 0) != (k == plan->demo_last)) {
            problem =
                quit_requested ? "the demo ended before its planned end" : "the demo did not end at its planned end";
        } else if (sound_error()) {
            problem = "cannot write the sound";
            problem_errno = sound_error();
        } else if (encoding->ffmpeg ? !encoder_frame(picture, PICTURE_BYTES) : !write_frame_png(done)) {
            problem = encoding->ffmpeg ? "ffmpeg stopped taking pictures" : "cannot write a picture";
            problem_errno = errno;
        }
        if (problem) {
            fail("frame %d: %s%s%s", k, problem, problem_errno ? ": " : "",
                 problem_errno ? strerror(problem_errno) : "");
            return false;
        }
        if (!options.quiet) progress_update(done + 1);
        if (!encoding->direct) note_work(done + 1, false);
    }
    return true;
}

// The last frame's sound runs on until the next frame would start.
static bool finish_sound(int64_t audio_end) {
    mix_to((int32_t)((audio_end + DEVICE_FRAMES - 1) / DEVICE_FRAMES));
    if (!sound_error()) return true;
    return !fail("%s: %s", shown(wav_path), strerror(sound_error()));
}

// ffmpeg adds the sound to the video, which a second pass encodes now when
// the pictures went into a lossless intermediate, into the video's temporary
// file (or, for a device or a FIFO, into a file of its own that is then
// copied there). False also when a signal stops it.
static bool finish_video(const Encoding *encoding, int32_t total) {
    const char *sound = wav_out.temporary[0] ? wav_out.temporary : sound_copy.temporary;
    const char *muxed = video_out.temporary[0] ? video_out.temporary : mux_partial;
    if (!finish_start(encoding->ffmpeg, &encoding->format, !encoding->direct, video_partial, sound, muxed))
        return !fail("cannot start %s: %s", encoding->ffmpeg, strerror(errno));
    bool with_progress = !encoding->direct && !options.quiet;
    if (with_progress) {
        note_work(total, true);  // the last pictures' share, now that ffmpeg has written them
        progress_next_pass("2/2 encode", work_noted == total ? intermediate_work : nullptr);
    }
    for (int32_t encoded; !out_signal() && (encoded = finish_progress()) >= 0;)
        if (with_progress) progress_update(encoded);
    if (out_signal()) {
        ffmpeg_stop();  // its file is discarded: no need to wait for the rest
        return false;
    }
    bool finished = finish_wait();
    int32_t written = finish_frames();
    const char *what = encoding->direct ? "add the sound to the video" : "encode the video";
    if (!finished) return !fail("%s: ffmpeg could not %s", shown(video_path), what);
    // A success with frames missing is a failure all the same.
    if (written != total)
        return !fail("%s: ffmpeg could not %s: it wrote %d of the %d frames", shown(video_path), what, written, total);
    if (muxed == mux_partial && !copy_into(mux_partial, &video_out))
        return !fail("%s: %s", shown(video_path), strerror(errno));
    return true;
}

// Captures into one OUTDIR take turns putting their files in place, under a
// lock on the folder, so that the video and the sound there are always one
// capture's. Waits for the lock while no signal comes; returns the folder
// open and locked, -1 when a signal came first, or -2 after a failure it
// has reported. A folder this user may write to but not read cannot be
// opened to lock: then the capture goes on alone (-3).
enum { LOCK_SIGNALLED = -1, LOCK_FAILED = -2, LOCK_NONE = -3, LOCK_POLL_US = 20000 };
static int lock_outdir() {
    int lock = open(options.outdir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock < 0) return LOCK_NONE;
    while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            int error = errno;
            close(lock);
            fail("%s: %s", shown(options.outdir), strerror(error));
            return LOCK_FAILED;
        }
        if (out_signal()) {
            close(lock);
            return LOCK_SIGNALLED;
        }
        usleep(LOCK_POLL_US);
    }
    return lock;
}

// Puts every output in place: the frames or the video first, the WAV last.
static bool commit_outputs(const Encoding *encoding) {
    if (!encoding->ffmpeg && !frames_into_place()) return !fail("%s: %s", shown(frames_path), strerror(errno));
    if (encoding->ffmpeg && !out_close(&video_out)) return !fail("%s: %s", shown(video_path), strerror(errno));
    out_abandon(&sound_copy);
    if (!out_close(&wav_out)) return !fail("%s: %s", shown(wav_path), strerror(errno));
    printf("%s\n%s\n", wav_path, encoding->ffmpeg ? video_path : frames_path);
    return true;
}

// Renders the span and ends the encoder's input: false after a failure it
// has reported, true also when a signal stopped it.
static bool render_span(const VideoPlan *plan, const Encoding *encoding, int64_t audio_end) {
    int32_t last_ms = draw_primer(plan);
    bool ok = last_ms >= 0;
    int32_t total = plan->end - plan->first;
    if (ok && !options.quiet) {
        const char *phase = !encoding->ffmpeg ? "render" : encoding->direct ? "render+encode" : "1/2 render";
        progress_start(total, plan->fps, encoding->ffmpeg && !encoding->direct ? 2 : 1,
                       second_pass_cost(&encoding->format), phase);
    }
    ok = ok && draw_span(plan, encoding, last_ms);
    SDL_Quit();
    ok = ok && (out_signal() || finish_sound(audio_end));
    if (!encoding->ffmpeg) return ok;
    if (out_signal()) {
        ffmpeg_stop();  // its file is discarded: no need to wait for the rest
        return ok;
    }
    if (!encoder_finish() && ok) return !fail("ffmpeg failed to encode the video");
    return ok;
}

static int capture_video() {
    VideoPlan plan;
    int status = plan_span(&plan);
    if (status) return status;
    status = start_capture();
    if (status) return status;

    Encoding encoding = {ffmpeg_find(), {options.quality, plan.fps, options.layout}, false};
    encoding.direct = encoder_keeps_up(&encoding.format);
    int64_t audio_first = moment_audio_frame(video_moment(plan.first, plan.fps));
    int64_t audio_end = moment_audio_frame(video_moment(plan.end, plan.fps));
    bool ok = open_outputs(&encoding, audio_first, audio_end) && start_encoding(&encoding);
    if (!ok) SDL_Quit();
    ok = ok && render_span(&plan, &encoding, audio_end);
    ok = ok && (out_signal() || !encoding.ffmpeg || finish_video(&encoding, plan.end - plan.first) || out_signal());
    if (!ok || out_signal()) {
        give_up();
        if (!ok) return EXIT_FAILED;
        return interrupted_status("nothing written");
    }
    if (!options.quiet) progress_finish();
    int lock = lock_outdir();
    if (lock == LOCK_SIGNALLED || lock == LOCK_FAILED) {
        give_up();
        return lock == LOCK_FAILED ? EXIT_FAILED : interrupted_status("nothing written");
    }
    // From here on a signal is too late: the outputs go into place together.
    ok = commit_outputs(&encoding);
    if (lock >= 0) close(lock);  // and the lock with it
    discard_partials();
    return ok ? 0 : EXIT_FAILED;
}

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "--version") == 0) return printf("orvanta-capture %s\n", ORVANTA_VERSION) < 0;
    if (asks_help(argc - 1, argv + 1)) {
        print_usage();
        return 0;
    }
    int status = parse_command_line(argc, argv);
    if (status) return status;
    // Set before SDL starts, which then leaves them alone: Ctrl-C ends the
    // capture cleanly at the next frame instead of becoming an event nobody
    // reads.
    out_note_signals();
    signal(SIGPIPE, SIG_IGN);  // a dead ffmpeg shows as a failed write
    return options.at_given ? capture_moments() : capture_video();
}
