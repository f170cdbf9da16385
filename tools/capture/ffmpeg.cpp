// Runs ffmpeg as a child process: a pipe of raw pictures in, files out.
#include "ffmpeg.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

enum { ENCODER_NICENESS = 10 };

static char ffmpeg_path[PATH_MAX];
static int encoder_pipe = -1;
static pid_t encoder_pid = -1;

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

// Starts `argv` with `input` as its standard input; -1 on failure.
static pid_t spawn(char *const argv[], int input) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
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

static bool succeeded(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool encoder_start(const char *ffmpeg, int32_t fps, int32_t width, int32_t height, const char *out) {
    char size[32], rate[16];
    snprintf(size, sizeof size, "%dx%d", width, height);
    snprintf(rate, sizeof rate, "%d", fps);
    // x264 gives the same stream for the same pictures on the same machine.
    // Mesa's software renderer needs most of the two cores the capture is
    // meant to run on: "ultrafast" costs the encoder under 3 ms a frame
    // ("superfast" 6, "veryfast" 9); at quality 22 the whole demo takes
    // about 160 MB.
    const char *argv[] = {ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "rawvideo", "-pixel_format",
                          "rgb24", "-video_size", size, "-framerate", rate, "-i", "pipe:0", "-an", "-c:v",
                          "libx264", "-preset", "ultrafast", "-crf", "22", "-pix_fmt", "yuv420p", "-f", "mp4",
                          "-y", out, nullptr};
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    encoder_pid = spawn((char *const *)argv, ends[0]);
    int saved = errno;
    close(ends[0]);
    if (encoder_pid < 0) {
        close(ends[1]);
        errno = saved;
        return false;
    }
    // The capture waits on the renderer, not on the encoder, which keeps up
    // easily: the renderer's threads get the larger share of the processor.
    setpriority(PRIO_PROCESS, (id_t)encoder_pid, ENCODER_NICENESS);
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
    if (encoder_pid < 0) return false;
    close(encoder_pipe);
    encoder_pipe = -1;
    bool ok = succeeded(encoder_pid);
    encoder_pid = -1;
    return ok;
}

bool ffmpeg_mux(const char *ffmpeg, const char *video, const char *wav, const char *out) {
    const char *argv[] = {ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-i", video, "-i", wav,
                          "-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy", "-c:a", "aac", "-b:a", "192k",
                          "-movflags", "+faststart", "-f", "mp4", "-y", out, nullptr};
    int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nothing < 0) return false;
    pid_t pid = spawn((char *const *)argv, nothing);
    close(nothing);
    return pid >= 0 && succeeded(pid);
}
