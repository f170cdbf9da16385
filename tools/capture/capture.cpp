// orvanta-capture: renders the demo offline, picture by picture, into a video
// with its soundtrack, or into screenshots, with the demo's own synthesizer
// and renderer. This file holds main and what both kinds of capture share;
// capture.h names the parts.
#include "capture.h"

#include "out_file.h"
#include "png.h"
#include "progress.h"
#include "shown.h"
#include "usage.h"

#include <SDL.h>
#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

int fail(const char *format, ...) {
    progress_stop();  // the message on a line of its own
    va_list args;
    va_start(args, format);
    fputs("orvanta-capture: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    return EXIT_FAILED;
}

// Gives up after a failure or a signal: no half-made output and no folder
// this capture made is left.
void give_up() {
    discard_partials();
    remove_made_dirs();
}

int interrupted_status(const char *what) {
    fail("interrupted: %s", what);
    return EXIT_SIGNALLED + out_signal();
}

// OUTDIR, the display, the synthesizer and the renderer, as the demo starts
// them. Returns 0 or the exit status of a failure it has reported.
int start_capture() {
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

// Pictures of moments (--at).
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
