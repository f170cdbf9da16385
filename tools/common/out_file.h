// out_file.h - a tool's output, written so that no file is ever lost.
//
//     out_exit_on_signals();                 // once, before the first out_open
//     OutFile out;
//     if (!out_open(&out, path)) ...         // errno says why
//     out_write(&out, bytes, count);         // as often as needed
//     if (!out_close(&out)) ...              // errno says why; nothing was replaced
//     (out_abandon(&out) gives up instead)
//
// A regular file, or a name not yet taken, is written under a temporary name
// beside it (PATH.XXXXXX, the name shortened to leave room for the suffix
// when it is long) and renamed over PATH only once complete, and once
// on disk when it replaces a file: a failed, full or interrupted run leaves
// the earlier file as it was. A symbolic link is followed and its target
// replaced the same way. Anything else - a device, a FIFO, "-" for standard
// output - is written through as it is and never removed or renamed over.
// The file gets the permissions a plain overwrite would give it: a file that
// is there keeps its own (and must be writable, as for cp); a new one gets
// 0666 less the umask. A file the tool has read its input from (out_note_input;
// song_file_read notes the song) is never an output, nor is standard output
// sent to it: `render a.song a.song` would otherwise turn the song into a
// WAV, and `render a.song - >>a.song` append one to it.
#pragma once

#include <limits.h>
#include <stddef.h>
#include <sys/types.h>

struct OutFile {
    const char *name;          // the path as given, for messages
    int fd;                    // what out_write writes to; -1 once closed
    char target[PATH_MAX];     // the path with its symbolic links followed
    char temporary[PATH_MAX];  // the name being written; empty when written through
    int error;                 // the first failed write's errno, else 0
    bool replaces;             // an existing regular file is being replaced
};

// out_open's error, in errno, for an output that is one of the inputs.
enum { OUT_IS_INPUT = 0x10000 };

// Opens `path` for writing as above. False with errno set (a folder is EISDIR,
// an input OUT_IS_INPUT).
bool out_open(OutFile *out, const char *path);

// What an errno from these functions means, as strerror tells it, and
// OUT_IS_INPUT too.
const char *out_strerror(int error);

// Remembers the file open as `fd` as an input that no output may replace,
// whatever name or link it is reached by. Not a regular file: nothing to do.
void out_note_input(int fd);

// True when the name `path` itself (a link not followed) is an input's: a
// tool that renames over a name or removes it, rather than out_open it, asks
// this first.
bool out_names_input(const char *path);

// Writes all of `data`. After a failure every later write is skipped and
// out_close fails with the first error, so a tool may check once, at the end.
bool out_write(OutFile *out, const void *data, size_t size);

// Completes the file: renames the temporary file into place, or closes what
// was written through (standard output stays open). False with errno set when
// a write, the flush to disk or the rename failed; the temporary file is then
// removed and the earlier file is as it was.
bool out_close(OutFile *out);

// Gives up: the temporary file is removed; what was written through stays.
// Does nothing to an OutFile already closed, or zeroed and never opened.
void out_abandon(OutFile *out);

// The process's umask, read without changing it: what a new file or folder
// made beside an output must leave out to get a plain create's permissions.
mode_t out_umask();

// SIGINT, SIGTERM, SIGQUIT and SIGHUP (a SIGHUP ignored at start, as under
// nohup, stays ignored), handled in one of two ways:
// - out_exit_on_signals: each removes the temporary files of the outputs
//   still open and ends the process at once with exit status 128 + the signal;
// - out_note_signals: each is only noted, for a tool that must stop a child
//   process first. It asks out_signal() at safe points, abandons its outputs
//   and exits with 128 + out_signal() itself.
void out_exit_on_signals();
void out_note_signals();

// The first signal noted by out_note_signals, 0 while none has come.
int out_signal();
