// The capture's files: OUTDIR and the folders made for it, every output
// under a temporary name, and all of them put in place together at the end.
#include "capture.h"

#include "shown.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Every output is put in place only once the whole capture has succeeded:
// the WAV and the video (orvanta.mp4, or orvanta.mkv for the archive) are
// OutFiles (out_file.h); ffmpeg writes the video without sound (or the
// lossless intermediate) under a name of the capture's own, then the finished
// video with the sound into the video's temporary file; the frames of the PNG
// fallback go into a new folder that takes the place of OUTDIR/frames at the
// end.

char wav_path[PATH_MAX], video_path[PATH_MAX], frames_path[PATH_MAX];  // as the user names them
OutFile video_out;
char video_name[16];               // orvanta.mp4 or orvanta.mkv
char video_partial[PATH_MAX];      // ffmpeg's video without sound, or the lossless intermediate
char mux_partial[PATH_MAX];        // the finished video, when the video file is written through
static char frames_dir[PATH_MAX];  // OUTDIR/frames with its symbolic links followed
char frames_partial[PATH_MAX];     // the new frames until they are complete

bool join(char *to, const char *dir, const char *name) { return snprintf(to, PATH_MAX, "%s/%s", dir, name) < PATH_MAX; }

// The folders make_dirs made, as lengths of OUTDIR's prefixes, outermost
// first: a capture that leaves no file removes them again.
enum { MAX_MADE_DIRS = 64 };
static size_t made_dirs[MAX_MADE_DIRS];
static int32_t made_dir_count;

// Makes `path` and the folders above it where missing.
bool make_dirs(const char *path) {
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
void remove_made_dirs() {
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
bool copy_into(const char *from, OutFile *out) {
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
void discard_partials() {
    out_abandon(&wav_out);
    out_abandon(&sound_copy);
    out_abandon(&video_out);
    if (*video_partial) unlink(video_partial);
    if (*mux_partial) unlink(mux_partial);
    if (*frames_partial) remove_frames_folder(frames_partial);
    *frames_partial = '\0';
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
bool open_outputs(bool with_ffmpeg, int64_t audio_first, int64_t audio_end) {
    const char *dir = options.outdir;
    snprintf(video_name, sizeof video_name, "orvanta.%s", quality_extension(options.quality));
    if (!join(wav_path, dir, "orvanta.wav") || !join(video_path, dir, video_name) || !join(frames_path, dir, "frames"))
        return !fail("%s: path too long", shown(dir));
    if (!open_sound(with_ffmpeg, audio_first, audio_end)) return !fail("%s: %s", shown(wav_path), strerror(errno));
    if (!with_ffmpeg) {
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

// Captures into one OUTDIR take turns putting their files in place, under a
// lock on the folder, so that the video and the sound there are always one
// capture's. Waits for the lock while no signal comes; returns the folder
// open and locked, -1 when a signal came first, or -2 after a failure it
// has reported. A folder this user may write to but not read cannot be
// opened to lock: then the capture goes on alone (-3).
int lock_outdir() {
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
bool commit_outputs(bool with_ffmpeg) {
    if (!with_ffmpeg && !frames_into_place()) return !fail("%s: %s", shown(frames_path), strerror(errno));
    if (with_ffmpeg && !out_close(&video_out)) return !fail("%s: %s", shown(video_path), strerror(errno));
    out_abandon(&sound_copy);
    if (!out_close(&wav_out)) return !fail("%s: %s", shown(wav_path), strerror(errno));
    printf("%s\n%s\n", wav_path, with_ffmpeg ? video_path : frames_path);
    return true;
}
