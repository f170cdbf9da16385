// capture.h - the parts of orvanta-capture and what they share.
//
//   capture.cpp       main, the set-up both kinds of capture share, and the
//                     pictures of moments (--at)
//   command_line.cpp  the usage, and the options read and checked
//   outputs.cpp       OUTDIR and its files: temporary names, put in place
//                     together at the end, one capture at a time
//   sound.cpp         the mixer run as far as each picture needs, and the WAV
//   pictures.cpp      the display and the renderer: a moment drawn, read back
//   video.cpp         a video span: its frames drawn, encoded and finished
//
// The clock (plan.h), the video's frame (layout.h), its H.264 level
// (level.h), the progress line (progress.h) and ffmpeg (ffmpeg.h) are parts
// of their own, which the tests reach too.
#pragma once

#include "ffmpeg.h"  // Quality
#include "layout.h"
#include "out_file.h"
#include "plan.h"
#include "synth.h"
#include "visuals.h"

#include <limits.h>
#include <stdint.h>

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

// ---- the command line (command_line.cpp) ----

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
    AtMoment moments[MAX_MOMENTS];  // --at, ascending, no two the same moment
    int32_t moment_count;
    Quality quality;
    int32_t scale;                      // 0: none asked for
    int32_t frame_width, frame_height;  // --size; 0: none asked for
    Layout layout;
    bool fps_given, from_given, to_given, at_given, quality_given;
    bool quiet;
};

extern Options options;
extern const char COMMAND[];  // "orvanta-capture", for usage errors

void print_usage();

// Reads the command line into `options`. Returns 0, or the exit status of a
// usage error it has reported.
int parse_command_line(int argc, char **argv);

// ---- what both kinds share (capture.cpp) ----

// "orvanta-capture: " and the message, on a line of its own; EXIT_FAILED.
int fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Says what the interruption left; the exit status for the signal.
int interrupted_status(const char *what);

// OUTDIR, the display, the synthesizer and the renderer, as the demo starts
// them. Returns 0 or the exit status of a failure it has reported.
int start_capture();

// After a failure or a signal: no half-made output and no folder this
// capture made is left.
void give_up();

// ---- the files (outputs.cpp) ----

extern char wav_path[PATH_MAX], video_path[PATH_MAX], frames_path[PATH_MAX];  // as the user names them
extern char video_name[16];                                                   // orvanta.mp4 or orvanta.mkv
extern char video_partial[PATH_MAX];   // ffmpeg's video without sound, or the lossless intermediate
extern char mux_partial[PATH_MAX];     // the finished video, when the video file is written through
extern char frames_partial[PATH_MAX];  // the new frames until they are complete
extern OutFile video_out;

// DIR/NAME into `to`; false when it does not fit PATH_MAX.
bool join(char *to, const char *dir, const char *name);

// Makes `path` and the folders above it where missing, remembering those it
// made; remove_made_dirs removes them again while they are empty.
bool make_dirs(const char *path);
void remove_made_dirs();

// Copies a file's bytes into an output.
bool copy_into(const char *from, OutFile *out);

// The outputs, opened before anything is drawn (a name that cannot be
// written fails the capture at once): the WAV, and the video for ffmpeg or
// the folder of PNG frames without it. False after a failure it has reported.
bool open_outputs(bool with_ffmpeg, int64_t audio_first, int64_t audio_end);

// Waits for OUTDIR's lock while no signal comes: captures into one OUTDIR
// take turns putting their files in place, so that the video and the sound
// there are always one capture's. Returns the folder open and locked (closing
// it lets go), or one of these.
enum { LOCK_SIGNALLED = -1, LOCK_FAILED = -2, LOCK_NONE = -3, LOCK_POLL_US = 20000 };
int lock_outdir();

// Puts every output in place: the frames or the video first, the WAV last,
// and prints their paths. False after a failure it has reported.
bool commit_outputs(bool with_ffmpeg);

// Removes whatever half-made output a failed or interrupted run leaves.
void discard_partials();

// ---- the sound (sound.cpp) ----

extern OutFile wav_out;
extern OutFile sound_copy;  // the sound again for ffmpeg, when the WAV is written through

// The WAV of audio frames first .. end - 1, and for ffmpeg a copy of the
// sound it can read when the WAV goes to a device or a FIFO.
bool open_sound(bool for_ffmpeg, int64_t first, int64_t end);

// Runs the mixer, one device call at a time, until `calls` calls are done,
// writing what falls into the WAV's span.
void mix_to(int32_t calls);

// The first failed write of the sound, else 0; nothing more is written then.
int sound_error();

// The last frame's sound runs on until the next frame would start. False
// after a failure it has reported.
bool finish_sound(int64_t audio_end);

// ---- the pictures (pictures.cpp) ----

extern uint8_t picture[PICTURE_BYTES];  // what the video shows now, rows top first

// Brings the sound up to moment t and has the renderer draw it. Returns
// whether it drew; `picture` then holds the new picture, else the last one.
bool draw_moment(Moment t);

// Checked before anything is made, so that the usual mistake leaves nothing:
// 0 or the exit status of a failure it has reported.
int display_named();
int open_display();
void start_synth();

// ---- a video (video.cpp) ----

// The whole capture of a video span; its exit status.
int capture_video();
