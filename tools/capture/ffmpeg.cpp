// Runs ffmpeg as a child process: a pipe of raw pictures in, files out, and
// for the finishing pass a pipe of its progress reports back.
#include "ffmpeg.h"

#include <errno.h>
#include <fcntl.h>
#include <initializer_list>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

enum {
    ENCODER_NICENESS = 10,
    MAX_ARGS = 80,
    REPORT_WAIT_MS = 250,    // finish_progress returns at least this often
    STOP_WAIT_REPORTS = 20,  // ffmpeg_stop waits 20 x 250 ms for ffmpeg to end
    // Processor time of one 640x480 frame in milliseconds, all threads,
    // over 62-72 s, the demo's busiest pictures for an encoder, on two
    // cores: Mesa's software renderer drawing it, and each mode's encoder.
    RENDER_FRAME_CPU_MS = 58,
};
static const int32_t ENCODE_FRAME_CPU_MS[] = {4, 17, 4};  // archive, web, preview
// The second pass's time a frame against the first pass's, on two cores
// with the encoder's threads to itself: web quality took 0.92 times the first
// pass's time at --scale 2 and 1.86 at --scale 3 (30 and 20 s of the demo
// from 60 s, 10 fps): a little for reading the intermediate and a share for
// each 640x480 picture's worth of the frame.
static const double SECOND_PASS_START = 0.04;
static const double SECOND_PASS_PER_PICTURE = 0.21;

// x264 gives the same stream for the same pictures, whichever way they reach
// it, once its thread count is fixed: left to itself it takes one and a half
// threads a processor, and the count shapes the stream (the motion search of
// each frame thread reaches only what the others have finished) and is
// written into it. Three is what it took on the two cores where the
// settings below were measured (docs/performance.md).
static const char X264_THREADS[] = "3";
//
// Lossless RGB, for the archive and the intermediate: "ultrafast" keeps up
// with the renderer at a fifteenth of its processor time and writes up to
// about 180 Mbit/s where the scenes are busiest; slower presets save a fifth
// of that for twice the time.
static const char LOSSLESS_PRESET[] = "ultrafast";
// The web: thin saturated lines over black suffer most, so the quality is
// measured as PSNR against the exact pictures. "psnr" tuning (no
// psychovisual shaping), chroma coded 4 steps finer than luma and CRF 14
// come within 0.7 dB of what 4:2:0 keeps at all, where CRF 16 comes within
// 0.95. The preset matters less: "medium" gains 0.1 dB on "veryfast" for
// 2.6 times the encoder's time; over the busiest span the capture then
// takes 1.55 times the preview's processor time instead of 1.2 times.
static const char WEB_PRESET[] = "veryfast";
static const char WEB_CRF[] = "14";
static const char WEB_CHROMA_OFFSET[] = "-4";
// Video sites re-encode the sound; they keep AAC at this rate as it comes.
// ffmpeg's AAC encoder gives this soundtrack about 251 kbit/s whatever more
// it is asked for (250 at 384k, 251 at 512k): its finest quantizer is
// reached there, so asking more would only promise what it does not deliver.
static const char WEB_AUDIO_BITRATE[] = "256k";
// The preview: "ultrafast" costs the encoder under 3 ms a frame, CRF 22
// about 160 MB for the whole demo.
static const char PREVIEW_PRESET[] = "ultrafast";
static const char PREVIEW_CRF[] = "22";
static const char PREVIEW_AUDIO_BITRATE[] = "192k";

static char ffmpeg_path[PATH_MAX];
static pid_t ffmpeg_pid = -1;
static int encoder_pipe = -1;  // pictures to ffmpeg
static int report_pipe = -1;   // ffmpeg's progress reports, key=value lines
static char report[1024];
static size_t report_length;
static int32_t report_frames;

const char *quality_extension(Quality quality) { return quality == QUALITY_ARCHIVE ? "mkv" : "mp4"; }

bool encoder_keeps_up(const VideoFormat *format) {
    int64_t pixels = (int64_t)format->layout.frame_width * format->layout.frame_height;
    return ENCODE_FRAME_CPU_MS[format->quality] * pixels <=
           (int64_t)RENDER_FRAME_CPU_MS * DISPLAY_WIDTH * DISPLAY_HEIGHT;
}

double second_pass_cost(const VideoFormat *format) {
    double pixels = (double)format->layout.frame_width * format->layout.frame_height;
    double encode = ENCODE_FRAME_CPU_MS[format->quality] / (double)ENCODE_FRAME_CPU_MS[QUALITY_WEB];
    return SECOND_PASS_START + SECOND_PASS_PER_PICTURE * encode * pixels / (DISPLAY_WIDTH * DISPLAY_HEIGHT);
}

const char *ffmpeg_find() {
    const char *path = getenv("PATH");
    if (!path) return nullptr;
    while (*path) {
        const char *colon = strchr(path, ':');
        size_t length = colon ? (size_t)(colon - path) : strlen(path);
        if (length == 0) {
            snprintf(ffmpeg_path, sizeof ffmpeg_path, "ffmpeg");  // an empty entry is the current folder
        } else {
            snprintf(ffmpeg_path, sizeof ffmpeg_path, "%.*s/ffmpeg", (int)length, path);
        }
        if (access(ffmpeg_path, X_OK) == 0) return ffmpeg_path;
        path += length + (colon ? 1 : 0);
    }
    return nullptr;
}

// ---- the command line handed to ffmpeg ----

static const char *args[MAX_ARGS];
static int32_t arg_count;
static char rate[16], filters[512];

static void add(std::initializer_list<const char *> more) {
    for (const char *arg : more)
        if (arg_count < MAX_ARGS - 1) args[arg_count++] = arg;
    args[arg_count] = nullptr;
}

static void start_args(const char *ffmpeg, int32_t fps) {
    arg_count = 0;
    snprintf(rate, sizeof rate, "%d", fps);
    // -xerror: a damaged input ends ffmpeg with a failure instead of a
    // shorter video that it calls a success.
    add({ffmpeg, "-hide_banner", "-loglevel", "error", "-xerror"});
}

// The same pictures give the same file: no random identifiers and no
// version strings in the container or the streams.
static void add_output(const char *container, const char *out) {
    add({"-fflags", "+bitexact", "-flags", "+bitexact", "-f", container, "-y", out});
}

static void add_lossless_video() {
    add({"-c:v", "libx264rgb", "-qp", "0", "-preset", LOSSLESS_PRESET, "-pix_fmt", "rgb24", "-threads", X264_THREADS});
}

// The upscale, the smooth fit and the bars, then 4:2:0. Whichever way the
// pictures come (packed RGB from the pipe, planar from the intermediate)
// they start as packed RGB, so both ways give the same frames.
static void add_final_video(const VideoFormat *format) {
    if (format->quality == QUALITY_ARCHIVE) {
        // The pictures' own colours, sRGB's, tagged for players that would
        // otherwise guess.
        add_lossless_video();
        add({"-color_primaries", "bt709", "-color_trc", "iec61966-2-1", "-colorspace", "rgb", "-color_range", "pc"});
        return;
    }
    const Layout *l = &format->layout;
    int used = snprintf(filters, sizeof filters, "format=rgb24");
    if (l->upscale > 1)
        used += snprintf(filters + used, sizeof filters - used, ",scale=%d:%d:flags=neighbor",
                         DISPLAY_WIDTH * l->upscale, DISPLAY_HEIGHT * l->upscale);
    if (l->picture_width != DISPLAY_WIDTH * l->upscale)
        used += snprintf(filters + used, sizeof filters - used, ",scale=%d:%d:flags=area", l->picture_width,
                         l->picture_height);
    if (l->frame_width != l->picture_width || l->frame_height != l->picture_height)
        used += snprintf(filters + used, sizeof filters - used, ",pad=%d:%d:%d:%d:black", l->frame_width,
                         l->frame_height, l->x, l->y);
    if (format->quality == QUALITY_WEB) {
        // BT.709, as video sites and players take HD frames to be; averaging
        // each 2x2 block for its colour keeps more of the thin lines than
        // the default bicubic filter.
        snprintf(filters + used, sizeof filters - used,
                 ",scale=out_color_matrix=bt709:out_range=tv:flags=area+accurate_rnd,format=yuv420p");
        add({"-vf", filters, "-c:v", "libx264", "-preset", WEB_PRESET, "-tune", "psnr", "-crf", WEB_CRF,
             "-chromaoffset", WEB_CHROMA_OFFSET, "-colorspace", "bt709"});
    } else {
        snprintf(filters + used, sizeof filters - used, ",format=yuv420p");  // ffmpeg's default: BT.601
        add({"-vf", filters, "-c:v", "libx264", "-preset", PREVIEW_PRESET, "-crf", PREVIEW_CRF, "-colorspace",
             "smpte170m"});
    }
    add({"-threads", X264_THREADS});
    // The colours are sRGB's, whose primaries are BT.709's; tagged, players
    // need not guess from the frame's size.
    add({"-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"});
}

static void add_audio(Quality quality) {
    switch (quality) {
    case QUALITY_ARCHIVE: add({"-c:a", "flac"}); break;
    case QUALITY_WEB: add({"-c:a", "aac", "-b:a", WEB_AUDIO_BITRATE, "-movflags", "+faststart"}); break;
    case QUALITY_PREVIEW: add({"-c:a", "aac", "-b:a", PREVIEW_AUDIO_BITRATE, "-movflags", "+faststart"}); break;
    }
}

// ---- the child process ----

// Starts `argv` with `input` as its standard input and `output`, unless -1,
// as its standard output; -1 on failure.
static pid_t spawn(char *const argv[], int input, int output) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    // A group of its own: Ctrl-C reaches the capture alone, which then ends
    // ffmpeg's input and cleans up after it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    int failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) {
        errno = failed;
        return -1;
    }
    return pid;
}

// Waits for the running ffmpeg; true when it exited with success.
static bool wait_ffmpeg() {
    if (ffmpeg_pid < 0) return false;
    int status = 0;
    pid_t pid = ffmpeg_pid;
    ffmpeg_pid = -1;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool encoder_start(const char *ffmpeg, const VideoFormat *format, bool direct, const char *out) {
    char size[32];
    snprintf(size, sizeof size, "%dx%d", DISPLAY_WIDTH, DISPLAY_HEIGHT);
    start_args(ffmpeg, format->fps);
    add({"-f", "rawvideo", "-pixel_format", "rgb24", "-video_size", size, "-framerate", rate, "-i", "pipe:0", "-an"});
    bool final_mp4 = direct && format->quality != QUALITY_ARCHIVE;
    if (direct) {
        add_final_video(format);
    } else {
        add_lossless_video();
    }
    add_output(final_mp4 ? "mp4" : "matroska", out);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    ffmpeg_pid = spawn((char *const *)args, ends[0], -1);
    int saved = errno;
    close(ends[0]);
    if (ffmpeg_pid < 0) {
        close(ends[1]);
        errno = saved;
        return false;
    }
    // The renderer's threads get the larger share of the processor: an
    // encoder that keeps up takes what they leave.
    setpriority(PRIO_PROCESS, (id_t)ffmpeg_pid, ENCODER_NICENESS);
    encoder_pipe = ends[1];
    return true;
}

bool encoder_frame(const uint8_t *rgb, size_t bytes) {
    while (bytes > 0) {
        ssize_t written = write(encoder_pipe, rgb, bytes);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        rgb += written;
        bytes -= (size_t)written;
    }
    return true;
}

bool encoder_finish() {
    if (encoder_pipe >= 0) close(encoder_pipe);
    encoder_pipe = -1;
    return wait_ffmpeg();
}

bool finish_start(const char *ffmpeg, const VideoFormat *format, bool encode, const char *video, const char *wav,
                  const char *out) {
    start_args(ffmpeg, format->fps);
    add({"-nostdin", "-nostats", "-progress", "pipe:1"});
    // The intermediate's container rounds times to milliseconds; the frames
    // are taken at the capture's own rate instead.
    if (encode) add({"-r", rate});
    add({"-i", video, "-i", wav, "-map", "0:v:0", "-map", "1:a:0"});
    if (encode) {
        add_final_video(format);
    } else {
        add({"-c:v", "copy"});
    }
    add_audio(format->quality);
    add_output(format->quality == QUALITY_ARCHIVE ? "matroska" : "mp4", out);

    int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nothing < 0) return false;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        close(nothing);
        return false;
    }
    ffmpeg_pid = spawn((char *const *)args, nothing, ends[1]);
    int saved = errno;
    close(nothing);
    close(ends[1]);
    if (ffmpeg_pid < 0) {
        close(ends[0]);
        errno = saved;
        return false;
    }
    report_pipe = ends[0];
    report_length = 0;
    report_frames = 0;
    return true;
}

int32_t finish_progress() {
    while (report_pipe >= 0) {
        char *newline = (char *)memchr(report, '\n', report_length);
        if (newline) {
            *newline = '\0';
            bool block_end = strncmp(report, "progress=", 9) == 0;
            if (strncmp(report, "frame=", 6) == 0) report_frames = (int32_t)strtol(report + 6, nullptr, 10);
            size_t used = (size_t)(newline + 1 - report);
            memmove(report, newline + 1, report_length - used);
            report_length -= used;
            if (block_end) return report_frames;
            continue;
        }
        if (report_length == sizeof report) report_length = 0;  // no report has lines this long
        // Not a blocking read: with a signal handler that restarts calls,
        // the caller would not see Ctrl-C while ffmpeg is silent.
        pollfd ready = {report_pipe, POLLIN, 0};
        if (poll(&ready, 1, REPORT_WAIT_MS) <= 0) return report_frames;
        ssize_t got = read(report_pipe, report + report_length, sizeof report - report_length);
        if (got < 0 && errno == EINTR) return report_frames;
        if (got <= 0) {
            close(report_pipe);
            report_pipe = -1;
            break;
        }
        report_length += (size_t)got;
    }
    return -1;
}

bool finish_wait() {
    while (finish_progress() >= 0) {
    }
    return wait_ffmpeg();
}

int32_t finish_frames() { return report_frames; }

void ffmpeg_stop() {
    if (ffmpeg_pid < 0) return;
    kill(ffmpeg_pid, SIGTERM);
    if (encoder_pipe >= 0) close(encoder_pipe);
    encoder_pipe = -1;
    // Its last reports are read, not refused, or it complains of a broken
    // pipe; one that does not end on SIGTERM is ended harder.
    for (int32_t i = 0; i < STOP_WAIT_REPORTS && finish_progress() >= 0; i++) {
    }
    if (report_pipe >= 0) {
        kill(ffmpeg_pid, SIGKILL);
        close(report_pipe);
        report_pipe = -1;
    }
    wait_ffmpeg();
}
