// Safe outputs: temporary file and rename, written through where that would
// replace something that is not a plain file, and clean-up on signals.
#include "out_file.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
    MAX_PENDING = 8,  // outputs a tool has open at once
    MAX_INPUTS = 8,   // inputs a tool reads
    MAX_LINKS = 40,   // as the kernel follows
};

static const char TEMPORARY_SUFFIX[] = ".XXXXXX";  // mkostemp's pattern
static const int SIGNALS[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

// The files read as inputs, by device and inode: a link or another name of
// one is still the same file.
static struct {
    dev_t device;
    ino_t inode;
} inputs[MAX_INPUTS];
static int input_count;

// The temporary names a signal removes. The handler reads them while the
// tool runs, so an entry is set only once its name is complete and cleared
// before the name is.
static const char *volatile pending[MAX_PENDING];
static volatile sig_atomic_t noted_signal;
static volatile sig_atomic_t exit_at_once;

static void remember(const char *temporary) {
    for (int i = 0; i < MAX_PENDING; i++)
        if (!pending[i]) {
            pending[i] = temporary;
            return;
        }
}

static void forget(const char *temporary) {
    for (int i = 0; i < MAX_PENDING; i++)
        if (pending[i] == temporary) pending[i] = nullptr;
}

// Follows `path` through symbolic links to the name it finally stands for,
// which need not exist yet. False with errno set on a loop or a long name.
static bool follow_links(const char *path, char *to) {
    size_t length = strlen(path);
    if (length >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(to, path, length + 1);
    for (int hops = 0;; hops++) {
        struct stat info;
        if (lstat(to, &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        if (hops == MAX_LINKS) {
            errno = ELOOP;
            return false;
        }
        char link[PATH_MAX];
        ssize_t size = readlink(to, link, sizeof link - 1);
        if (size < 0) return false;
        link[size] = '\0';
        // A relative link is read from the folder that holds it.
        const char *slash = strrchr(to, '/');
        size_t folder = link[0] != '/' && slash ? (size_t)(slash - to) + 1 : 0;
        if (folder + (size_t)size >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return false;
        }
        memcpy(to + folder, link, (size_t)size + 1);
    }
}

void out_note_input(int fd) {
    struct stat info;
    if (input_count == MAX_INPUTS || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
    inputs[input_count].device = info.st_dev;
    inputs[input_count].inode = info.st_ino;
    input_count++;
}

static bool is_input(const struct stat *info) {
    for (int i = 0; i < input_count; i++)
        if (inputs[i].device == info->st_dev && inputs[i].inode == info->st_ino) return true;
    return false;
}

bool out_names_input(const char *path) {
    struct stat info;
    return lstat(path, &info) == 0 && S_ISREG(info.st_mode) && is_input(&info);
}

const char *out_strerror(int error) {
    return error == OUT_IS_INPUT ? "that is the input file, which is never written over" : strerror(error);
}

// The name to write `target` under until it is complete: beside it, in the
// same folder (a rename cannot cross file systems), the suffix appended to
// the name, which is cut short where the folder's limit on a name would
// leave no room for the suffix. False with errno set.
static bool temporary_name(const char *target, char *to) {
    const char *slash = strrchr(target, '/');
    size_t folder = slash ? (size_t)(slash - target) + 1 : 0;
    size_t name = strlen(target) - folder;
    char folder_path[PATH_MAX];
    memcpy(folder_path, target, folder);
    folder_path[folder] = '\0';
    long name_max = pathconf(folder ? folder_path : ".", _PC_NAME_MAX);
    if (name_max <= 0) name_max = NAME_MAX;
    size_t suffix = sizeof TEMPORARY_SUFFIX - 1;
    if (name > (size_t)name_max || (size_t)name_max <= suffix) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (name + suffix > (size_t)name_max) name = (size_t)name_max - suffix;
    if (folder + name + suffix >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(to, target, folder + name);
    memcpy(to + folder + name, TEMPORARY_SUFFIX, suffix + 1);
    return true;
}

mode_t out_umask() {
    // umask() can only be read by setting it, which would change it for every
    // thread for a moment (a renderer's may be creating files meanwhile).
    FILE *status = fopen("/proc/self/status", "re");
    unsigned int mask = 0;
    bool found = false;
    for (char line[256]; status && !found && fgets(line, sizeof line, status);)
        found = sscanf(line, "Umask: %o", &mask) == 1;
    if (status) fclose(status);
    if (found) return (mode_t)mask;
    mode_t old = umask(022);
    umask(old);
    return old;
}

bool out_open(OutFile *out, const char *path) {
    out->name = path;
    out->fd = -1;
    out->target[0] = out->temporary[0] = '\0';
    out->error = 0;
    out->replaces = false;
    if (strcmp(path, "-") == 0) {
        // Standard output sent to the song itself (>> b.song) would append to it.
        struct stat info;
        if (fstat(STDOUT_FILENO, &info) == 0 && S_ISREG(info.st_mode) && is_input(&info)) {
            errno = OUT_IS_INPUT;
            return false;
        }
        out->fd = STDOUT_FILENO;
        return true;
    }
    if (!follow_links(path, out->target)) return false;
    struct stat info;
    bool exists = stat(out->target, &info) == 0;
    if (!exists && errno != ENOENT) return false;
    if (exists && S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (exists && is_input(&info)) {
        errno = OUT_IS_INPUT;
        return false;
    }
    if (exists && !S_ISREG(info.st_mode)) {
        out->fd = open(out->target, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        return out->fd >= 0;
    }
    if (exists && access(out->target, W_OK) != 0) return false;
    if (!temporary_name(out->target, out->temporary)) {
        out->temporary[0] = '\0';
        return false;
    }
    out->fd = mkostemp(out->temporary, O_CLOEXEC);
    if (out->fd < 0) {
        out->temporary[0] = '\0';
        return false;
    }
    remember(out->temporary);
    out->replaces = exists;
    mode_t mode;
    if (exists) {
        mode = info.st_mode & 0777;
        // Root gives the file back to its owner; anyone else may only keep it as their own.
        int owner_kept = fchown(out->fd, info.st_uid, info.st_gid);
        (void)owner_kept;
    } else {
        mode = 0666 & ~out_umask();
    }
    fchmod(out->fd, mode);  // mkstemp's 0600 would make every file private
    return true;
}

bool out_write(OutFile *out, const void *data, size_t size) {
    const char *bytes = (const char *)data;
    while (size > 0 && !out->error) {
        ssize_t written = write(out->fd, bytes, size);
        if (written < 0) {
            if (errno != EINTR) out->error = errno;
            continue;
        }
        bytes += written;
        size -= (size_t)written;
    }
    errno = out->error;
    return !out->error;
}

bool out_close(OutFile *out) {
    int failure = out->error;
    if (out->temporary[0]) {
        // On disk before the rename: a crash right after it must not leave an
        // empty file where the earlier one was.
        if (!failure && out->replaces && fsync(out->fd) != 0) failure = errno;
        if (close(out->fd) != 0 && !failure) failure = errno;
        if (!failure && rename(out->temporary, out->target) != 0) failure = errno;
        if (failure) unlink(out->temporary);
        forget(out->temporary);
        out->temporary[0] = '\0';
    } else if (out->fd != STDOUT_FILENO) {
        if (close(out->fd) != 0 && !failure) failure = errno;
    }
    out->fd = -1;
    errno = failure;
    return !failure;
}

void out_abandon(OutFile *out) {
    if (!out->name) return;  // never opened
    int saved = errno;
    if (out->fd >= 0 && out->fd != STDOUT_FILENO) close(out->fd);
    out->fd = -1;
    if (out->temporary[0]) {
        unlink(out->temporary);
        forget(out->temporary);
        out->temporary[0] = '\0';
    }
    errno = saved;
}

static void on_signal(int signal_number) {
    if (!exit_at_once) {
        if (!noted_signal) noted_signal = signal_number;
        return;
    }
    for (int i = 0; i < MAX_PENDING; i++) {
        const char *temporary = pending[i];
        if (temporary) unlink(temporary);
    }
    _exit(128 + signal_number);
}

static void catch_signals(bool at_once) {
    exit_at_once = at_once;
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int s : SIGNALS) sigaddset(&action.sa_mask, s);  // one handler at a time
    action.sa_flags = SA_RESTART;
    for (int s : SIGNALS) {
        struct sigaction before;
        if (s == SIGHUP && sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
}

void out_exit_on_signals() { catch_signals(true); }

void out_note_signals() { catch_signals(false); }

int out_signal() { return noted_signal; }
