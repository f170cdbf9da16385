// Reading a song file, and telling what is wrong with it.
#include "song_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char UTF8_BOM[] = "\xEF\xBB\xBF";

static bool read_error(const char *tool, const char *name, const char *reason) {
    fprintf(stderr, "%s: %s: %s\n", tool, name, reason);
    return false;
}

bool song_file_read(SongFile *song, const char *path, const char *tool) {
    *song = SongFile{};
    bool from_stdin = strcmp(path, "-") == 0;
    song->name = from_stdin ? "<stdin>" : path;
    int fd = from_stdin ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return read_error(tool, path, strerror(errno));
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        if (!from_stdin) close(fd);
        return read_error(tool, song->name, strerror(EISDIR));
    }
    // One byte past the limit tells a file that is too large.
    char *text = (char *)malloc((size_t)SONG_FILE_MAX_BYTES + 2);
    if (!text) {
        if (!from_stdin) close(fd);
        return read_error(tool, song->name, strerror(ENOMEM));
    }
    size_t size = 0;
    int failure = 0;
    while (size <= SONG_FILE_MAX_BYTES) {
        ssize_t got = read(fd, text + size, (size_t)SONG_FILE_MAX_BYTES + 1 - size);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        size += (size_t)got;
    }
    if (!from_stdin) close(fd);
    if (failure || size > SONG_FILE_MAX_BYTES) {
        free(text);
        char reason[64];
        snprintf(reason, sizeof reason, "larger than %d MiB, the most a song may be", SONG_FILE_MAX_BYTES >> 20);
        return read_error(tool, song->name, failure ? strerror(failure) : reason);
    }
    text[size] = '\0';
    size_t skip = size >= 3 && memcmp(text, UTF8_BOM, 3) == 0 ? 3 : 0;
    song->bom = skip != 0;
    song->text = text;
    if (skip) memmove(text, text + skip, size + 1 - skip);
    song->size = size - skip;
    const char *nul = (const char *)memchr(text, '\0', song->size);
    if (nul) {
        song->nul_line = 1;
        for (const char *s = text; s < nul; s++) song->nul_line += *s == '\n';
    }
    return true;
}

void song_file_free(SongFile *song) {
    free(song->text);
    song->text = nullptr;
}

static void print_problem(const SongFile *song, const SongProblem *p, bool warning) {
    fprintf(stderr, "%s:%d: %s%s\n", song->name, p->line, warning ? "warning: " : "", p->message);
}

int32_t song_report(const SongFile *song, const SongProblem *warnings, int32_t warning_count, const SongProblem *errors,
                    int32_t error_count) {
    int32_t found = error_count;
    if (song->nul_line) {
        fprintf(stderr, "%s:%d: the text holds a NUL byte: everything after it is ignored\n", song->name,
                song->nul_line);
        found++;
    }
    int32_t kept = error_count < SONG_MAX_PROBLEMS ? error_count : SONG_MAX_PROBLEMS;
    int32_t e = 0, w = 0;
    while (e < kept || w < warning_count) {
        bool error_next = w == warning_count || (e < kept && errors[e].line <= warnings[w].line);
        if (error_next)
            print_problem(song, &errors[e++], false);
        else
            print_problem(song, &warnings[w++], true);
    }
    if (error_count > kept) fprintf(stderr, "%s: %d more problems not shown\n", song->name, error_count - kept);
    return found;
}
