// orvanta-song play: a song through the audio device, as the demo plays it.
//
// The device is opened as the demo opens it and fed through the demo's own
// audio_callback, so it receives exactly the bytes that 'render' writes. The
// player's callback only stops the song at its section's end (or, with
// --loop, copies the mixer's state at the section's start back in) and tells
// the main thread which pattern every channel is in; the main thread shows
// the position, reads keys and, with --watch, swaps in the song again when
// its file changes. Between the two threads: the mixer's frame count and the
// channel mask (atomics), the published sound (audio_callback's own
// hand-over), the patterns (atomics below), and SDL's audio lock while a new
// song and its loop point are put in place.
#include "out_file.h"
#include "shell.h"  // the demo's audio request
#include "song_tool.h"

#include <SDL.h>
#include <atomic>
#include <errno.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

static const char PLAY_USAGE[] =
    "usage: orvanta-song play FILE [--from POS] [--to POS | --frames N | --seconds S] [--loop]\n"
    "                          [--solo CH,...] [--mute CH,...] [--watch] [--quiet]\n"
    "\n"
    "Plays the song text FILE through the audio device with the demo's own\n"
    "synthesizer: the device gets exactly the samples 'render' writes. It plays to\n"
    "the demo's length (or to POS, N frames or S seconds, counted from the song's\n"
    "start) and ends there, or on q or Ctrl-C.\n"
    "\n"
    "  --from POS     start at POS: seconds (75.5), a song row (row:544) or a bar\n"
    "                 (bar:34; bars are 16 rows and count from 0, as rows do).\n"
    "                 The song is mixed silently from its start up to there, so\n"
    "                 echoes and notes sound exactly as in a whole play\n"
    "  --to POS       end before POS, in the same forms\n"
    "  --loop         play the section from --from to its end again and again,\n"
    "                 each pass exactly the samples 'render --from --to' writes\n"
    "  --solo CH,...  only these channels are heard\n"
    "  --mute CH,...  these channels are not heard (they play on unheard, so the\n"
    "                 others sound exactly as in the full mix)\n"
    "  --watch        when FILE changes, check it: with errors, they are shown\n"
    "                 and the old song plays on; otherwise the new song takes\n"
    "                 over at the same row (mixed silently from its start, as for\n"
    "                 --from: a short gap in the sound); with --loop, at the same\n"
    "                 row of the section, whose later passes are the new song's\n"
    "  --quiet        no position display\n"
    "\n"
    "It first says the tempo the song really plays at (a row is a whole number of\n"
    "frames: bpm:96 plays at 95.00). While it plays, standard error shows the time,\n"
    "the song row, the bar and beat (4 beats of 4 rows), the pattern each channel\n"
    "is in ([p12] for a channel not heard) and the level of the latest sound; one\n"
    "line a bar when it is not a terminal, the first for the row play starts at.\n"
    "Keys, from a terminal: q ends, 1 to 9 and 0 turn channels 1 to 10 off and on,\n"
    "a turns them all on.\n"
    "\n"
    "Exit status: 0 played, 1 the song has problems or there is no audio device,\n"
    "2 usage or I/O error, 128 + the signal when one ended it.\n";

enum {
    POLL_MS = 20,         // how often keys and the position are looked at
    WATCH_POLL_MS = 250,  // how often the file is looked at
    METER_WIDTH = 12,
    LINE_ROOM = 512,
    END_GRACE_MS = 100,  // the device plays what it holds before it is closed
};
static const double METER_FLOOR_DB = -60.0;

// ---- shared with the audio thread ----

static int32_t end_frame;                     // written before the device runs, or under the audio lock
static std::atomic<bool> reached_end{false};  // the callback has mixed the last frame
// The pattern each channel plays as of the latest callback, -1 for none.
static std::atomic<int32_t> channel_pattern[SYNTH_CHANNELS];

static void publish_patterns() {
    int32_t channels = played_channels();
    for (int32_t j = 1; j < SYNTH_CHANNELS; j++) {
        int32_t entry = j <= channels ? synth.track_pos[j] : -1;
        int32_t pattern = entry >= 0 && entry < SYNTH_CELLS ? synth.tracks[j][entry] : -1;
        channel_pattern[j].store(pattern, std::memory_order_relaxed);
    }
}

// The patterns of the row that begins at `frame`: the sequencer steps into
// it only when it mixes that frame, so they are read from the tracks.
static void publish_patterns_at(int64_t frame) {
    int32_t row = (int32_t)(frame / (synth.row_length > 0 ? synth.row_length : 1));
    int32_t channels = played_channels();
    for (int32_t j = 1; j < SYNTH_CHANNELS; j++)
        channel_pattern[j].store(j <= channels ? pattern_at_row(synth, j, row) : -1, std::memory_order_relaxed);
}

// --loop: the mixer's moving state, taken at the section's start and put
// back at its end, so that every pass is the same slice of the render. The
// instruments and the tables stay as the parser made them.
struct LoopPoint {
    bool on;
    MixerMoment moment;  // its echo lines are malloc'ed here
};
static LoopPoint loop_point;

// Main thread, before the device runs or under the audio lock. False when
// there is no memory for the echoes' copies.
static bool take_loop_point() {
    MixerMoment &m = loop_point.moment;
    for (float *&line : m.echo_lines) {
        free(line);
        line = nullptr;
    }
    int32_t length = synth.echo_length > 0 ? synth.echo_length : 0;
    for (int32_t j = 0; j < SYNTH_CHANNELS; j++) {
        if (!synth.echo_lines[j] || !length) continue;
        m.echo_lines[j] = (float *)malloc((size_t)length * sizeof(float));
        if (!m.echo_lines[j]) {
            m.frames_mixed = -1;  // no loop point, not an old one
            return false;
        }
    }
    mixer_moment_take(&m);
    return true;
}

// The device's callback: the demo's own up to the end frame, then silence,
// or with --loop the section again from its start, within the same buffer.
static void play_callback(void *, uint8_t *stream, int len) {
    int32_t frames = len / FRAME_BYTES;
    for (int32_t done = 0; done < frames;) {
        int32_t at = synth.sample_counter.load(std::memory_order_relaxed);
        int32_t mixed = end_frame - at < frames - done ? end_frame - at : frames - done;
        if (mixed < 0) mixed = 0;
        if (mixed > 0) audio_callback(nullptr, stream + done * FRAME_BYTES, mixed * FRAME_BYTES);
        done += mixed;
        if (done == frames) break;
        if (loop_point.on && loop_point.moment.frames_mixed < end_frame) {
            mixer_moment_restore(&loop_point.moment);
            continue;
        }
        memset(stream + done * FRAME_BYTES, 0, (size_t)(frames - done) * FRAME_BYTES);
        reached_end.store(true, std::memory_order_relaxed);
        break;
    }
    publish_patterns();
}

// ---- the terminal and signals ----

static struct termios saved_terminal;
static volatile sig_atomic_t terminal_changed;

static void restore_terminal() {
    if (terminal_changed) tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    terminal_changed = false;
}

// The signals that end play are only noted (out_note_signals) and play stops
// through its own end; any other that would end the process gives the
// terminal back first, since neither atexit nor the main loop runs then.
static const int FATAL_SIGNALS[] = {SIGABRT, SIGALRM, SIGBUS, SIGFPE, SIGILL, SIGPIPE, SIGSEGV, SIGUSR1, SIGUSR2};

static void restore_and_die(int signal_number) {
    restore_terminal();  // tcsetattr may be called from a handler
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

static void restore_on_fatal_signals() {
    struct sigaction action = {};
    action.sa_handler = restore_and_die;
    sigemptyset(&action.sa_mask);
    for (int s : FATAL_SIGNALS) {
        struct sigaction before;
        if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_DFL) sigaction(s, &action, nullptr);
    }
}

// Keys without Enter and without echo; Ctrl-C still interrupts.
static void keys_without_enter() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_terminal) != 0) return;
    struct termios keys = saved_terminal;
    keys.c_lflag &= (tcflag_t) ~(ICANON | ECHO);
    keys.c_cc[VMIN] = 0;
    keys.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0) {
        terminal_changed = true;
        atexit(restore_terminal);  // an exit() on the way out, such as running out of memory
        restore_on_fatal_signals();
    }
}

// A key if one was pressed within `ms`, else 0.
static int wait_for_key(int ms) {
    fd_set ready;
    FD_ZERO(&ready);
    struct timeval timeout = {0, ms * 1000};
    if (!terminal_changed) {
        select(0, nullptr, nullptr, nullptr, &timeout);
        return 0;
    }
    FD_SET(STDIN_FILENO, &ready);
    if (select(STDIN_FILENO + 1, &ready, nullptr, nullptr, &timeout) <= 0) return 0;
    unsigned char c;
    return read(STDIN_FILENO, &c, 1) == 1 ? c : 0;
}

// ---- the display ----

// A song without a tempo has rows of no length; it is shown as one frame a row.
static int32_t row_frames() { return synth.row_length > 0 ? synth.row_length : 1; }

static bool display_is_terminal;
static bool display_quiet;
static bool status_shown;  // a status line without its line feed is on the terminal

// Takes the status line away before a message is printed.
static void clear_status() {
    if (status_shown) fputs("\r\033[K", stderr);
    status_shown = false;
}

static int terminal_width() {
    struct winsize size;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// "  75.52 s  row 629  bar 39.2  p3 p12 [p5] ...  |#####-------| -12.3 dBFS"
static void format_status(char *line, size_t room, int32_t frame) {
    int32_t row = frame / row_frames();
    int n = synth.row_length > 0 ? snprintf(line, room, "%8.2f s  row %4d  bar %3d.%d ", (double)frame / SAMPLE_RATE,
                                            row, row / ROWS_PER_BAR, row % ROWS_PER_BAR / ROWS_PER_BEAT + 1)
                                 : snprintf(line, room, "%8.2f s  no rows (no tempo)", (double)frame / SAMPLE_RATE);
    uint32_t heard = synth.channel_mask.load(std::memory_order_relaxed);
    int32_t channels = played_channels();
    for (int32_t j = 1; j <= channels && n < (int)room; j++) {
        int32_t pattern = channel_pattern[j].load(std::memory_order_relaxed);
        char name[16];
        if (pattern >= 0)
            snprintf(name, sizeof name, "p%d", pattern);
        else
            snprintf(name, sizeof name, "--");
        n += snprintf(line + n, room - (size_t)n, (heard >> j & 1) ? " %s" : " [%s]", name);
    }
    const int16_t *sound = last_audio_buffer();
    int32_t peak = 0;
    for (int32_t k = 0; sound && k < AUDIO_VALUES; k++) peak = abs(sound[k]) > peak ? abs(sound[k]) : peak;
    double db = peak > 0 ? 20.0 * log10(peak / 32768.0) : -INFINITY;
    int filled = db > METER_FLOOR_DB ? (int)lround((1.0 - db / METER_FLOOR_DB) * METER_WIDTH) : 0;
    if (n < (int)room) n += snprintf(line + n, room - (size_t)n, "  |");
    for (int k = 0; k < METER_WIDTH && n < (int)room - 1; k++) line[n++] = k < filled ? '#' : '-';
    if (n < (int)room) n += snprintf(line + n, room - (size_t)n, "| %s", "");
    if (n < (int)room) snprintf(line + n, room - (size_t)n, isfinite(db) ? "%5.1f dBFS" : " -inf dBFS", db);
}

static void show_status(int32_t frame, int32_t *last_bar) {
    if (display_quiet) return;
    char line[LINE_ROOM];
    format_status(line, sizeof line, frame);
    if (display_is_terminal) {
        int width = terminal_width() - 1;  // the last column would wrap
        if (width > 0 && (int)strlen(line) > width) line[width] = '\0';
        fprintf(stderr, "\r%s\033[K", line);
        status_shown = true;
    } else {
        // Without a tempo, a line a second.
        int32_t bar = synth.row_length > 0 ? frame / (ROWS_PER_BAR * row_frames()) : frame / SAMPLE_RATE;
        if (bar == *last_bar) return;
        *last_bar = bar;
        fprintf(stderr, "%s\n", line);
    }
    fflush(stderr);
}

// ---- --watch ----

struct FileStamp {
    bool exists;
    dev_t device;
    ino_t inode;
    off_t size;
    struct timespec modified;
};

static FileStamp stamp_of(const char *path) {
    struct stat st;
    FileStamp s = {};
    if (stat(path, &st) != 0) return s;
    s = {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    return s;
}

static bool same_stamp(const FileStamp &a, const FileStamp &b) {
    return a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

// Checks the song, printing its problems as 'check' does; the check reads
// into a record of its own, so the song playing goes on untouched.
static bool song_is_good(const SongFile &song) {
    int32_t warnings;
    return check_song(song, false, &warnings) == 0;
}

// ---- the section ----

static SongOptions section;    // what --from and --to (or a length) said
static int64_t section_first;  // where the device began, and where --loop goes back to
static bool looping;

// The section's frames in the song just started. An end that the song puts
// before its start (a tempo changed under --from bar:N --to S) keeps the
// length the section had.
static void section_in_song(int64_t *first, int32_t *end) {
    *first = section.from_text ? song_position_frame(section.from) : 0;
    int64_t last = section.end_option && strcmp(section.end_option, "--to") == 0 ? song_position_frame(section.to)
                                                                                 : section.end_frames;
    if (last <= *first) last = *first + (end_frame - section_first);
    *end = (int32_t)(last < MAX_FRAMES ? last : (int64_t)MAX_FRAMES);
}

// Runs the started song up to the section, takes the loop point there, and
// on to `frame` (the section's start when it is outside the section).
static void run_up(int64_t first, int32_t end, int64_t frame) {
    mix_silently_to(first);
    if (looping && !take_loop_point())
        fprintf(stderr, "orvanta-song: out of memory for --loop: the section plays once\n");
    loop_point.on = looping && loop_point.moment.frames_mixed == first;
    if (frame < first || (looping && frame >= end)) frame = first;
    if (frame > end) frame = end;
    mix_silently_to(frame);
    section_first = first;
    end_frame = end;
    publish_patterns_at(frame);
}

// The new song in place of the old at the same row and frame of the row,
// mixed silently from its start. The audio thread waits meanwhile.
static void take_over(const SongFile &song, uint32_t mask, int32_t *frame_now) {
    SDL_LockAudio();
    int32_t at = synth_frames_mixed();
    int32_t row = at / row_frames(), into = at % row_frames();
    song_start(song);
    synth.channel_mask.store(mask, std::memory_order_relaxed);
    int64_t first;
    int32_t end;
    section_in_song(&first, &end);
    run_up(first, end, (int64_t)row * row_frames() + (into < row_frames() ? into : row_frames() - 1));
    *frame_now = synth_frames_mixed();
    SDL_UnlockAudio();
}

// ---- the command ----

struct PlayRequest {
    const char *path;
    bool watch, quiet;
};

// Reads the command line into the request and `section`; 0, or the exit status.
static int read_request(int argc, char **argv, PlayRequest *request) {
    static const char COMMAND[] = "orvanta-song play";
    enum { OPT_WATCH = OPT_OWN, OPT_QUIET, OPT_LOOP };
    static const option OPTIONS[] = {
        {"frames", required_argument, nullptr, OPT_FRAMES}, {"seconds", required_argument, nullptr, OPT_SECONDS},
        {"from", required_argument, nullptr, OPT_FROM},     {"to", required_argument, nullptr, OPT_TO},
        {"solo", required_argument, nullptr, OPT_SOLO},     {"mute", required_argument, nullptr, OPT_MUTE},
        {"watch", no_argument, nullptr, OPT_WATCH},         {"quiet", no_argument, nullptr, OPT_QUIET},
        {"loop", no_argument, nullptr, OPT_LOOP},           {}};
    *request = {};
    section = song_options();
    looping = false;
    ArgScan scan = arg_scan(COMMAND, argc, argv, OPTIONS);
    for (int code; (code = next_song_arg(&scan, &section)) != ARG_END;) {
        if (code == ARG_ERROR) return EXIT_TROUBLE;
        if (code == OPT_WATCH) {
            request->watch = true;
        } else if (code == OPT_QUIET) {
            request->quiet = true;
        } else if (code == OPT_LOOP) {
            looping = true;
        } else if (!request->path) {
            request->path = scan.value;
        } else {
            return usage_error(COMMAND, "play takes one FILE; a second: '%s'", shown(scan.value));
        }
    }
    if (!request->path) return usage_error(COMMAND, "play takes one FILE");
    if (request->watch && strcmp(request->path, "-") == 0)
        return usage_error(COMMAND, "--watch needs a file, not standard input");
    return 0;
}

// Reads and checks the song, and runs it up to the section's start; 0, or
// the exit status after saying why not.
static int prepare_song(const PlayRequest &request, SongFile *song) {
    int loaded = load_song(song, request.path, "not played");
    if (loaded) return loaded;
    uint32_t mask;
    if (!channel_mask_for(section.channels, *song, &mask)) return EXIT_TROUBLE;
    int64_t first;
    int32_t end;
    if (!section_frames("orvanta-song play", section, true, &first, &end)) return EXIT_TROUBLE;
    synth.channel_mask.store(mask);
    run_up(first, end, first);
    return 0;
}

// The device as the demo opens it; false after saying why not.
static bool open_device() {
    if (SDL_Init(SDL_INIT_AUDIO) != 0) {
        fprintf(stderr, "orvanta-song: no audio device: %s\n", SDL_GetError());
        return false;
    }
    SDL_AudioSpec request = audio_request(AUDIO_S16MSB, play_callback);
    if (SDL_OpenAudio(&request, nullptr) != 0) {
        fprintf(stderr, "orvanta-song: no audio device: %s\n", SDL_GetError());
        SDL_Quit();
        return false;
    }
    return true;
}

static void announce(const SongFile &song) {
    int32_t row = (int32_t)(section_first / row_frames());
    char tempo[32] = "without a tempo";
    if (synth.row_length > 0) snprintf(tempo, sizeof tempo, "at %.2f bpm", played_bpm(synth));
    fprintf(stderr, "orvanta-song: playing %s %s from %.2f s (row %d, bar %d) to %.2f s%s%s\n", shown(song.name), tempo,
            (double)section_first / SAMPLE_RATE, row, row / ROWS_PER_BAR, (double)end_frame / SAMPLE_RATE,
            looping ? ", again and again" : "", terminal_changed ? "; q ends, 1-9 and 0 turn channels off and on" : "");
}

// --watch: takes the file in when it has changed and settled, if it is good.
struct Watch {
    const char *path;
    FileStamp loaded, seen;
    int32_t since;  // ms since the last look
};

// True when a new song has taken over.
static bool watch_step(Watch *watch, SongFile *song) {
    if ((watch->since += POLL_MS) < WATCH_POLL_MS) return false;
    watch->since = 0;
    // Acted on once the file has stayed the same for a look, so that a
    // file caught while an editor writes it is not taken.
    FileStamp now = stamp_of(watch->path);
    bool settled = same_stamp(now, watch->seen);
    watch->seen = now;
    if (!settled || !now.exists || same_stamp(now, watch->loaded)) return false;
    watch->loaded = now;
    clear_status();
    SongFile edited;
    if (!song_file_read(&edited, watch->path, "orvanta-song")) return false;
    if (!song_is_good(edited)) {
        fprintf(stderr, "orvanta-song: %s has problems: the song loaded before plays on\n", shown(song->name));
        song_file_free(&edited);
        return false;
    }
    song_file_free(song);
    *song = edited;
    song->name = watch->path;
    int32_t frame_now;
    take_over(*song, synth.channel_mask.load(), &frame_now);
    fprintf(stderr, "orvanta-song: %s changed: playing it from row %d (frame %d)\n", shown(song->name),
            frame_now / row_frames(), frame_now);
    return true;
}

// Plays until the end, q, or a signal.
static void play_through(const PlayRequest &request, SongFile *song, int32_t last_bar) {
    Watch watch = {request.path, {}, {}, 0};
    if (request.watch) watch.loaded = watch.seen = stamp_of(request.path);
    bool quit = false;
    while (!quit && !out_signal() && !reached_end.load(std::memory_order_relaxed)) {
        int key = wait_for_key(POLL_MS);
        if (key == 'q' || key == 'Q') quit = true;
        int32_t channel = key >= '1' && key <= '9' ? key - '0' : key == '0' ? 10 : 0;
        if (channel && channel <= played_channels()) synth.channel_mask.fetch_xor(1u << channel);
        if (key == 'a') synth.channel_mask.store(~0u);
        show_status(synth_frames_mixed(), &last_bar);
        if (request.watch && watch_step(&watch, song)) last_bar = -1;
    }
    if (reached_end.load()) SDL_Delay(END_GRACE_MS);
}

// The device, the display and the keys over the song run up to its section;
// the exit status.
static int play_prepared(const PlayRequest &request, SongFile *song) {
    if (!open_device()) return EXIT_PROBLEMS;
    // INT, TERM, QUIT and HUP (unless ignored, as under nohup) stop play at
    // its next look, which then closes the device and restores the terminal.
    out_note_signals();
    keys_without_enter();
    display_is_terminal = isatty(STDERR_FILENO);
    display_quiet = request.quiet;
    if (!request.quiet) announce(*song);
    // The first line shows the row the device starts at, before it has mixed any of it.
    int32_t last_bar = -1;
    show_status(synth_frames_mixed(), &last_bar);
    SDL_PauseAudio(0);
    play_through(request, song, last_bar);
    SDL_CloseAudio();
    SDL_Quit();
    if (!request.quiet && display_is_terminal) {
        clear_status();
        last_bar = -1;
        show_status(synth_frames_mixed(), &last_bar);
        fputc('\n', stderr);
        status_shown = false;
    }
    restore_terminal();
    return out_signal() ? 128 + out_signal() : 0;
}

int command_play(int argc, char **argv) {
    if (asks_help(argc, argv)) {
        fputs(PLAY_USAGE, stdout);
        return 0;
    }
    PlayRequest request;
    int status = read_request(argc, argv, &request);
    if (status) return status;
    SongFile song = {};
    status = prepare_song(request, &song);
    if (status) {
        song_file_free(&song);
        return status;
    }
    status = play_prepared(request, &song);
    song_file_free(&song);
    return status;
}

int play_note(SongFile *song, int64_t first, int32_t end) {
    section = song_options();
    looping = false;
    run_up(first, end, first);
    // Rows and patterns of the note's own little song would mean nothing.
    fprintf(stderr, "orvanta-song: playing %s (%.2f s)\n", shown(song->name), (double)(end - first) / SAMPLE_RATE);
    PlayRequest request = {song->name, false, true};
    return play_prepared(request, song);
}
