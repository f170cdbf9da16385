// orvanta-capture: renders the demo offline, picture by picture, into a video
// with its soundtrack, or into screenshots, with the demo's own synthesizer
// and renderer.
#include "ffmpeg.h"
#include "plan.h"
#include "png.h"
#include "progress.h"
#include "synth.h"
#include "visuals.h"
#include "wav.h"

#include <GL/gl.h>
#include <SDL.h>
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
    EXIT_FAILED = 1,
    EXIT_USAGE = 2,
    EXIT_INTERRUPTED = 130,  // as a shell reports a process ended by Ctrl-C
    WIDTH = 640,
    HEIGHT = 480,
    ROW_BYTES = WIDTH * 3,
    PICTURE_BYTES = HEIGHT * ROW_BYTES,
    DEFAULT_FPS = 60,
    // Times are whole milliseconds up to 999.999 s, far past the demo's end;
    // at-SSS.SSS.png has room for exactly that.
    MAX_MS = 999999,
    MAX_MOMENTS = 256,
    DISPLAY_ATTEMPTS = 10,
    DISPLAY_RETRY_US = 50000,
};

static const char USAGE[] =
    "usage: orvanta-capture OUTDIR [--fps N] [--from S] [--to S] [--quiet]\n"
    "       orvanta-capture OUTDIR --at S[,S...] [--quiet]\n"
    "\n"
    "Renders the demo offline, picture by picture, with the demo's own synthesizer\n"
    "and renderer, into OUTDIR (made if missing):\n"
    "  orvanta.wav   the sound heard during the captured frames: 16-bit stereo PCM\n"
    "                at 44100 Hz, the same samples as 'orvanta-song render' of the\n"
    "                embedded song gives for those frames\n"
    "  orvanta.mp4   H.264 video (yuv420p) at N frames per second with that sound\n"
    "                (AAC), encoded by ffmpeg. Without ffmpeg on PATH the pictures\n"
    "                go into OUTDIR/frames/000000.png, 000001.png, ... instead.\n"
    "\n"
    "  --fps N       frames per second, a whole number from 1 to 240 (default 60)\n"
    "  --from S      start at the first frame at or after S seconds (default 0)\n"
    "  --to S        stop before the first frame at or after S seconds (default:\n"
    "                the end of the demo, whose last frame the video includes)\n"
    "  --at S,S,...  no video and no sound: one picture per moment, OUTDIR/at-SSS.SSS.png\n"
    "  --quiet       no progress line\n"
    "Seconds are decimals with at most three places, from 0 to 999.999.\n"
    "\n"
    "Frame k stands at t = k / N seconds. Before it is drawn the mixer has run\n"
    "whole 1024-frame device calls up to the first that brings it to t x 44100 +\n"
    "1024 frames, as a device one buffer ahead would, and the renderer is given\n"
    "floor(1000 t) ms. A frame the renderer's pacing leaves undrawn (the first,\n"
    "which comes before 9 ms, and some above 111 frames per second) repeats the\n"
    "picture before it; frame 0 is black. The demo ends at the first frame drawn\n"
    "once the mixer has passed sample 6266752 (song row 1184, plus the buffer the\n"
    "song position lags by); that frame is the video's last. With --from, the last\n"
    "frame a full run draws before the span is drawn first, unseen, so that the\n"
    "span starts exactly as it does in a full run. The WAV holds audio frames\n"
    "floor(44100 a) to floor(44100 b) - 1, where a is the first frame's moment and\n"
    "b the moment after the last frame.\n"
    "\n"
    "A --at moment is drawn in the same way at its own time (--fps plays no part).\n"
    "Moments are taken in ascending order; one less than 9 ms after the one before\n"
    "is not drawn and repeats it, as in the demo. Moments after the demo's end are\n"
    "refused.\n"
    "\n"
    "Needs an X display with OpenGL (DISPLAY; a virtual one such as Xvfb will do).\n"
    "The same command gives the same WAV bytes and the same pictures on every run.\n"
    "Prints the paths it wrote on standard output, progress on standard error.\n"
    "Exit status: 0 done, 1 the capture failed, 2 a usage error, 130 interrupted.\n";

struct Options {
    const char *outdir;
    int32_t fps;
    int32_t from_ms;
    int32_t to_ms;  // -1: to the demo's end
    int32_t moments[MAX_MOMENTS];  // --at, ascending, no repeats
    int32_t moment_count;
    bool fps_given, from_given, to_given, at_given;
    bool quiet;
};

static Options options = {nullptr, DEFAULT_FPS, 0, -1, {}, 0, false, false, false, false, false};

// ---- messages ----

static int fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
static int fail(const char *format, ...) {
    va_list args;
    va_start(args, format);
    fputs("orvanta-capture: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    return EXIT_FAILED;
}

static int usage_error(const char *what, const char *detail) {
    fprintf(stderr, "orvanta-capture: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    return EXIT_USAGE;
}

// ---- the command line ----

// Seconds with at most three decimals, into whole milliseconds 0..MAX_MS.
static bool parse_seconds(const char *s, int32_t *ms) {
    int64_t whole = 0;
    int32_t digits = 0;
    for (; *s >= '0' && *s <= '9'; s++, digits++) {
        whole = whole * 10 + (*s - '0');
        if (whole > MAX_MS / 1000) return false;
    }
    int32_t fraction = 0, places = 0;
    if (*s == '.') {
        for (s++; *s >= '0' && *s <= '9'; s++) {
            if (++places > 3) return false;
            fraction = fraction * 10 + (*s - '0');
        }
        if (places == 0) return false;
    }
    if (*s || (digits == 0 && places == 0)) return false;
    for (; places < 3; places++) fraction *= 10;
    *ms = (int32_t)(whole * 1000 + fraction);
    return true;
}

static bool parse_fps(const char *s, int32_t *fps) {
    int32_t value = 0;
    if (!*s) return false;
    for (; *s; s++) {
        if (*s < '0' || *s > '9') return false;
        value = value * 10 + (*s - '0');
        if (value > MAX_FPS) return false;
    }
    *fps = value;
    return value >= 1;
}

static int compare_ms(const void *a, const void *b) {
    int32_t x = *(const int32_t *)a, y = *(const int32_t *)b;
    return (x > y) - (x < y);
}

// "S,S,...": sorted, repeats dropped.
static bool parse_moments(const char *list) {
    char item[32];
    while (true) {
        const char *comma = strchr(list, ',');
        size_t length = comma ? (size_t)(comma - list) : strlen(list);
        if (length >= sizeof item || options.moment_count == MAX_MOMENTS) return false;
        memcpy(item, list, length);
        item[length] = '\0';
        if (!parse_seconds(item, &options.moments[options.moment_count])) return false;
        options.moment_count++;
        if (!comma) break;
        list = comma + 1;
    }
    qsort(options.moments, (size_t)options.moment_count, sizeof options.moments[0], compare_ms);
    int32_t kept = 0;
    for (int32_t i = 0; i < options.moment_count; i++)
        if (kept == 0 || options.moments[kept - 1] != options.moments[i]) options.moments[kept++] = options.moments[i];
    options.moment_count = kept;
    return true;
}

// Returns 0, or the exit status of a usage error it has reported.
static int parse_command_line(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "--quiet") == 0) {
            options.quiet = true;
            continue;
        }
        bool fps = strcmp(arg, "--fps") == 0, from = strcmp(arg, "--from") == 0;
        bool to = strcmp(arg, "--to") == 0, at = strcmp(arg, "--at") == 0;
        if (fps || from || to || at) {
            if (i + 1 >= argc) return usage_error("missing value after", arg);
            const char *value = argv[++i];
            if (fps && !parse_fps(value, &options.fps))
                return usage_error("--fps needs a whole number from 1 to 240", value);
            if (from && !parse_seconds(value, &options.from_ms))
                return usage_error("--from needs seconds from 0 to 999.999, at most three decimals", value);
            if (to && !parse_seconds(value, &options.to_ms))
                return usage_error("--to needs seconds from 0 to 999.999, at most three decimals", value);
            if (at && !parse_moments(value))
                return usage_error("--at needs up to 256 moments S,S,... in seconds from 0 to 999.999, "
                                   "at most three decimals",
                                   value);
            options.fps_given |= fps;
            options.from_given |= from;
            options.to_given |= to;
            options.at_given |= at;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            return usage_error("unknown option", arg);
        } else if (!options.outdir) {
            options.outdir = arg;
        } else {
            return usage_error("one OUTDIR only; a second", arg);
        }
    }
    if (!options.outdir) return usage_error("no OUTDIR given; try 'orvanta-capture --help'", nullptr);
    if (options.at_given && (options.fps_given || options.from_given || options.to_given))
        return usage_error("--at makes pictures, not a video: it takes no --fps, --from or --to", nullptr);
    if (options.to_given && options.from_ms > options.to_ms) {
        fprintf(stderr, "orvanta-capture: --from %d.%03d is after --to %d.%03d\n", options.from_ms / 1000,
                options.from_ms % 1000, options.to_ms / 1000, options.to_ms % 1000);
        return EXIT_USAGE;
    }
    return 0;
}

// ---- files ----

static char wav_partial[PATH_MAX], wav_final[PATH_MAX];
static char video_partial[PATH_MAX], mp4_partial[PATH_MAX], mp4_final[PATH_MAX];
static char frames_dir[PATH_MAX];

static bool join(char *to, const char *dir, const char *name) {
    return snprintf(to, PATH_MAX, "%s/%s", dir, name) < PATH_MAX;
}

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
        if (mkdir(partial, 0777) != 0 && errno != EEXIST) return false;
    }
    struct stat info;
    if (stat(path, &info) != 0) return false;
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return access(path, W_OK | X_OK) == 0;
}

// Removes whatever half-written output a failed or interrupted run leaves.
static void discard_partials() {
    const char *partials[] = {wav_partial, video_partial, mp4_partial};
    for (const char *path : partials)
        if (*path) unlink(path);
}

// ---- sound ----

static FILE *wav_file;          // null: no sound is written
static int64_t wav_first;       // audio frames wav_first .. wav_end - 1 go into the WAV
static int64_t wav_end;
static int32_t calls_mixed;
static int sound_errno;         // the first write that failed, else 0; nothing more is written then

// Runs the mixer, one device call at a time, until `calls` calls are done,
// writing what falls into the WAV's span.
static void mix_to(int32_t calls) {
    uint8_t device[DEVICE_FRAMES * WAV_FRAME_BYTES];
    uint8_t wav[sizeof device];
    for (; calls_mixed < calls; calls_mixed++) {
        audio_callback(nullptr, device, (int)sizeof device);  // also what the scope and the rings show
        if (!wav_file || sound_errno) continue;
        int64_t start = (int64_t)calls_mixed * DEVICE_FRAMES;
        int64_t from = start > wav_first ? start : wav_first;
        int64_t to = start + DEVICE_FRAMES < wav_end ? start + DEVICE_FRAMES : wav_end;
        if (from >= to) continue;
        int32_t count = (int32_t)(to - from);
        wav_from_device(wav, device + (from - start) * WAV_FRAME_BYTES, count);
        if (fwrite(wav, WAV_FRAME_BYTES, (size_t)count, wav_file) != (size_t)count) sound_errno = errno ? errno : EIO;
    }
}

static bool open_wav(int64_t first, int64_t end) {
    wav_file = fopen(wav_partial, "wbe");
    if (!wav_file) return false;
    wav_first = first;
    wav_end = end;
    uint8_t header[WAV_HEADER_BYTES];
    wav_header(header, (int32_t)(end - first));
    return fwrite(header, 1, sizeof header, wav_file) == sizeof header;
}

static bool close_wav() {
    bool ok = fclose(wav_file) == 0;
    wav_file = nullptr;
    return ok;
}

// ---- pictures ----

static uint8_t picture[PICTURE_BYTES];   // what the video shows now, rows top first
static uint8_t readback[PICTURE_BYTES];  // OpenGL's rows, bottom first
static volatile sig_atomic_t interrupted;

static void on_signal(int) { interrupted = 1; }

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

// ---- the two kinds of capture ----

static int capture_moments() {
    int32_t end_ms = demo_end_moment_ms();
    int32_t last = options.moments[options.moment_count - 1];
    if (last > end_ms) {
        fprintf(stderr, "orvanta-capture: --at %d.%03d is after the demo's end at %d.%03d s\n", last / 1000,
                last % 1000, end_ms / 1000, end_ms % 1000);
        return EXIT_USAGE;
    }
    int status = display_named();
    if (status) return status;
    if (!make_dirs(options.outdir)) return fail("%s: cannot write there: %s", options.outdir, strerror(errno));
    status = open_display();
    if (status) return status;
    start_synth();
    create_feedback_texture();
    for (int32_t i = 0; i < options.moment_count && !interrupted; i++) {
        int32_t ms = options.moments[i];
        draw_moment(ms_moment(ms));
        char name[32], path[PATH_MAX];
        snprintf(name, sizeof name, "at-%03d.%03d.png", ms / 1000, ms % 1000);
        if (!join(path, options.outdir, name)) return fail("%s: path too long", options.outdir);
        if (!png_write(path, picture, WIDTH, HEIGHT)) return fail("%s: %s", path, strerror(errno));
        printf("%s\n", path);
    }
    SDL_Quit();
    if (!interrupted) return 0;
    fail("interrupted: the pictures before it are written");
    return EXIT_INTERRUPTED;
}

static bool write_frame_png(int32_t index) {
    char path[PATH_MAX];
    if (snprintf(path, sizeof path, "%s/%06d.png", frames_dir, index) >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    return png_write(path, picture, WIDTH, HEIGHT);
}

// Frames from an earlier, longer capture would look like part of this one.
static void remove_frames_from(int32_t index) {
    char path[PATH_MAX];
    for (;; index++) {
        if (snprintf(path, sizeof path, "%s/%06d.png", frames_dir, index) >= PATH_MAX || unlink(path) != 0) break;
    }
}

static int capture_video() {
    VideoPlan plan;
    switch (plan_video(options.fps, options.from_ms, options.to_given ? options.to_ms : -1, &plan)) {
    case PLAN_OK:
        break;
    case PLAN_AFTER_END: {
        int32_t end_ms = demo_end_ms(options.fps);
        fprintf(stderr, "orvanta-capture: --from %d.%03d is after the demo's end (its last frame at %d fps is at %d.%03d s)\n",
                options.from_ms / 1000, options.from_ms % 1000, options.fps, end_ms / 1000, end_ms % 1000);
        return EXIT_USAGE;
    }
    case PLAN_EMPTY:
        fprintf(stderr, "orvanta-capture: no frame at %d fps lies between --from and --to\n", options.fps);
        return EXIT_USAGE;
    }

    int status = display_named();
    if (status) return status;
    const char *dir = options.outdir;
    if (!make_dirs(dir)) return fail("%s: cannot write there: %s", dir, strerror(errno));
    if (!join(wav_partial, dir, ".orvanta.wav.partial") || !join(wav_final, dir, "orvanta.wav") ||
        !join(video_partial, dir, ".orvanta-video.mp4.partial") || !join(mp4_partial, dir, ".orvanta.mp4.partial") ||
        !join(mp4_final, dir, "orvanta.mp4") || !join(frames_dir, dir, "frames"))
        return fail("%s: path too long", dir);

    status = open_display();
    if (status) return status;
    start_synth();
    create_feedback_texture();

    int64_t audio_first = moment_audio_frame(video_moment(plan.first, plan.fps));
    int64_t audio_end = moment_audio_frame(video_moment(plan.end, plan.fps));
    if (!open_wav(audio_first, audio_end)) {
        fail("%s: cannot write there: %s", dir, strerror(errno));
        discard_partials();
        return EXIT_FAILED;
    }

    const char *ffmpeg = ffmpeg_find();
    if (ffmpeg) {
        if (!encoder_start(ffmpeg, plan.fps, WIDTH, HEIGHT, video_partial)) {
            fail("cannot start %s: %s", ffmpeg, strerror(errno));
            discard_partials();
            return EXIT_FAILED;
        }
    } else {
        fprintf(stderr, "orvanta-capture: ffmpeg is not on PATH: no orvanta.mp4; writing the pictures as "
                        "%s/NNNNNN.png instead\n", frames_dir);
        if (mkdir(frames_dir, 0777) != 0 && errno != EEXIST) {
            fail("%s: %s", frames_dir, strerror(errno));
            discard_partials();
            return EXIT_FAILED;
        }
    }

    // Frames before the span: only the sound runs on, up to the last frame
    // a full run draws, which is drawn here unseen.
    int32_t last_ms = 0;
    if (plan.primer >= 0) {
        Moment primer = video_moment(plan.primer, plan.fps);
        last_ms = moment_ms(primer);
        if (!draw_moment(primer)) {
            fail("the renderer did not draw frame %d, which it draws in a full run", plan.primer);
            discard_partials();
            return EXIT_FAILED;
        }
    }

    int32_t total = plan.end - plan.first;
    if (!options.quiet) progress_start(total, plan.fps);
    const char *problem = nullptr;
    int problem_errno = 0;  // for the problems that come from writing
    int32_t done = 0;
    for (; done < total && !interrupted; done++) {
        int32_t k = plan.first + done;
        Moment t = video_moment(k, plan.fps);
        bool expected = pacing_due(&last_ms, moment_ms(t));
        bool drawn = draw_moment(t);
        if (drawn != expected) {
            problem = expected ? "the renderer skipped a frame its pacing makes due"
                               : "the renderer drew a frame its pacing does not make due";
        } else if ((quit_requested != 0) != (k == plan.demo_last)) {
            problem = quit_requested ? "the demo ended before its planned end" : "the demo did not end at its planned end";
        } else if (sound_errno) {
            problem = "cannot write the sound";
            problem_errno = sound_errno;
        } else if (ffmpeg ? !encoder_frame(picture, PICTURE_BYTES) : !write_frame_png(done)) {
            problem = ffmpeg ? "ffmpeg stopped taking pictures" : "cannot write a picture";
            problem_errno = errno;
        }
        if (problem) {
            if (!options.quiet) fputc('\n', stderr);
            fail("frame %d: %s%s%s", k, problem, problem_errno ? ": " : "", problem_errno ? strerror(problem_errno) : "");
            break;
        }
        if (!options.quiet) progress_update(done + 1);
    }
    if (!options.quiet && !problem) progress_finish(done);
    SDL_Quit();

    // The last frame's sound runs on until the next frame would start.
    if (!problem && !interrupted) {
        mix_to((int32_t)((audio_end + DEVICE_FRAMES - 1) / DEVICE_FRAMES));
        if (sound_errno) {
            problem = "sound";
            fail("%s: %s", wav_partial, strerror(sound_errno));
        }
    }
    if (!close_wav() && !problem) {
        problem = "sound";
        fail("%s: %s", wav_partial, strerror(errno));
    }
    if (ffmpeg && !encoder_finish() && !problem && !interrupted) {
        problem = "video";
        fail("ffmpeg failed to encode the video");
    }
    if (problem || interrupted) {
        discard_partials();
        if (problem) return EXIT_FAILED;
        if (!options.quiet) fputc('\n', stderr);
        fail("interrupted: nothing written");
        return EXIT_INTERRUPTED;
    }
    if (rename(wav_partial, wav_final) != 0) {
        fail("%s: %s", wav_final, strerror(errno));
        discard_partials();
        return EXIT_FAILED;
    }
    *wav_partial = '\0';
    printf("%s\n", wav_final);
    if (!ffmpeg) {
        remove_frames_from(total);
        printf("%s\n", frames_dir);
        return 0;
    }
    if (!ffmpeg_mux(ffmpeg, video_partial, wav_final, mp4_partial) || rename(mp4_partial, mp4_final) != 0) {
        fail("%s: ffmpeg could not add the sound to the video", mp4_final);
        discard_partials();
        return EXIT_FAILED;
    }
    unlink(video_partial);
    printf("%s\n", mp4_final);
    return 0;
}

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "--version") == 0) return printf("orvanta-capture %s\n", ORVANTA_VERSION) < 0;
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(USAGE, stdout);
            return 0;
        }
    int status = parse_command_line(argc, argv);
    if (status) return status;
    // Set before SDL starts, which then leaves them alone: Ctrl-C ends the
    // capture cleanly instead of becoming an event nobody reads.
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    signal(SIGPIPE, SIG_IGN);  // a dead ffmpeg shows as a failed write
    return options.at_given ? capture_moments() : capture_video();
}
