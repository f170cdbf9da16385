// Reading a song file, and telling what is wrong with it.
#include "song_file.h"

#include "out_file.h"
#include "shown.h"
#include "usage.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char UTF8_BOM[] = "\xEF\xBB\xBF";

static bool read_error(const char *tool, const char *name, const char *reason) {
    fprintf(stderr, "%s: %s: %s\n", tool, shown(name), reason);
    return false;
}

bool song_file_read(SongFile *song, const char *path, const char *tool) {
    *song = SongFile{};
    bool from_stdin = strcmp(path, "-") == 0;
    song->name = from_stdin ? "<stdin>" : path;
    int fd = from_stdin ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return read_error(tool, path, strerror(errno));
    out_note_input(fd);  // no output of this run may replace it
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

// Song text and file names reach a terminal: an escape sequence in them would
// be carried out there (shown.h).
static void put_escaped(const char *text) { put_shown(stderr, text); }

static void print_place(const SongFile *song, int32_t line) {
    put_escaped(song->name);
    fprintf(stderr, ":%d: ", line);
}

static void print_problem(const SongFile *song, const SongProblem *p, bool warning) {
    print_place(song, p->line);
    if (warning) fputs("warning: ", stderr);
    put_escaped(p->message);
    fputc('\n', stderr);
}

int32_t song_report(const SongFile *song, const SongProblem *warnings, int32_t warning_count, const SongProblem *errors,
                    int32_t error_count) {
    int32_t found = error_count;
    int32_t kept = error_count < SONG_MAX_PROBLEMS ? error_count : SONG_MAX_PROBLEMS;
    // Past SONG_MAX_PROBLEMS the warnings were counted but not kept.
    int32_t warnings_kept = warning_count < SONG_MAX_PROBLEMS ? warning_count : SONG_MAX_PROBLEMS;
    // The NUL byte ends what the parser read, so no other problem lies past
    // its line: it comes after every one on its line or before.
    bool nul_told = !song->nul_line;
    int32_t e = 0, w = 0;
    while (e < kept || w < warnings_kept || !nul_told) {
        bool error_next = e < kept && (w == warnings_kept || errors[e].line <= warnings[w].line);
        int32_t next_line = error_next ? errors[e].line : w < warnings_kept ? warnings[w].line : INT32_MAX;
        if (!nul_told && song->nul_line < next_line) {
            print_place(song, song->nul_line);
            fputs("the text holds a NUL byte: everything after it is ignored\n", stderr);
            nul_told = true;
            found++;
        } else if (error_next) {
            print_problem(song, &errors[e++], false);
        } else {
            print_problem(song, &warnings[w++], true);
        }
    }
    if (error_count > kept) {
        put_escaped(song->name);
        fprintf(stderr, ": %d more problems not shown\n", error_count - kept);
    }
    if (warning_count > warnings_kept) {
        put_escaped(song->name);
        fprintf(stderr, ": %d more warnings not shown\n", warning_count - warnings_kept);
    }
    return found;
}

// A copy of the text up to its first NUL, where the parser stops: the parser
// changes what it reads.
static char *text_copy(const SongFile &song, const char *tool) {
    size_t length = strlen(song.text);
    char *copy = (char *)malloc(length + 1);
    if (!copy) {
        read_error(tool, song.name, strerror(ENOMEM));
        exit(EXIT_TROUBLE);
    }
    memcpy(copy, song.text, length + 1);
    return copy;
}

int32_t song_file_check(const SongFile &song, SynthState *checked, SongProblem list[SONG_MAX_PROBLEMS],
                        const char *tool) {
    char *text = text_copy(song, tool);
    int32_t count = song_check(text, checked, list);
    free(text);
    return count;
}

double song_render_mib(const SynthState *checked) { return (double)song_render_bytes(checked) / (1 << 20); }

bool song_memory_allowed(const SongFile &song, const SynthState *checked, const char *tool) {
    double mib = song_render_mib(checked);
    if (mib <= RENDER_MEMORY_LIMIT_MIB) return true;
    fprintf(stderr, "%s: %s: its instruments and echoes would take %.1f MiB, more than the %d MiB allowed\n", tool,
            shown(song.name), mib, (int)RENDER_MEMORY_LIMIT_MIB);
    return false;
}

int32_t song_file_start(const SongFile &song, const char *tool) {
    char *text = text_copy(song, tool);
    int32_t problems = synth_start_song(text);
    free(text);
    return problems;
}
