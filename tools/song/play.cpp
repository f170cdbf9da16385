// orvanta-song play: a song through the audio device, as the demo plays it.
//
// The device is opened as the demo opens it and fed through the demo's own
// audio_callback, so it receives exactly the bytes that 'render' writes. The
// player's callback only stops the song at its end and tells the main thread
// which pattern every channel is in; the main thread shows the position,
// reads keys and, with --watch, swaps in the song again when its file
// changes. Between the two threads: the mixer's frame count and the channel
// mask (atomics), the published sound (audio_callback's own hand-over), the
// patterns (atomics below), and SDL's audio lock while a new song is loaded.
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
    "usage: orvanta-song play FILE [--from POS] [--frames N | --seconds S]\n"
    "                          [--solo CH,...] [--mute CH,...] [--watch] [--quiet]\n"
    "\n"
    "Plays the song text FILE through the audio device with the demo's own\n"
    "synthesizer: the device gets exactly the samples 'render' writes. It plays to\n"
    "the demo's length (or N frames, or S seconds, counted from the song's start)\n"
    "and ends there, or on q or Ctrl-C.\n"
    "\n"
    "  --from POS     start at POS: seconds (75.5), a song row (row:544) or a bar\n"
    "                 (bar:34; bars are 16 rows and count from 0, as rows do).\n"
    "                 The song is mixed silently from its start up to there, so\n"
    "                 echoes and notes sound exactly as in a whole play\n"
    "  --solo CH,...  only these channels are heard\n"
    "  --mute CH,...  these channels are not heard (they play on unheard, so the\n"
    "                 others sound exactly as in the full mix)\n"
    "  --watch        when FILE changes, check it: with errors, they are shown\n"
    "                 and the old song plays on; otherwise the new song takes\n"
    "                 over at the same row (mixed silently from its start, as for\n"
    "                 --from: a short gap in the sound)\n"
    "  --quiet        no position display\n"
    "\n"
    "While it plays, standard error shows the time, the song row, the bar and\n"
    "beat (4 beats of 4 rows), the pattern each channel is in ([p12] for a\n"
    "channel not heard) and the level of the latest sound; one line a bar when it\n"
    "is not a terminal. Keys, from a terminal: q ends, 1 to 9 and 0 turn channels\n"
    "1 to 10 off and on, a turns them all on.\n"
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

static int32_t end_frame;                     // written before the device runs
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

// The device's callback: the demo's own up to the end frame, silence after.
static void play_callback(void *, uint8_t *stream, int len) {
    int32_t frames = len / FRAME_BYTES;
    int32_t at = synth.sample_counter.load(std::memory_order_relaxed);
    int32_t mixed = end_frame - at < frames ? end_frame - at : frames;
    if (mixed < 0) mixed = 0;
    if (mixed > 0) audio_callback(nullptr, stream, mixed * FRAME_BYTES);
    if (mixed < frames) {
        memset(stream + mixed * FRAME_BYTES, 0, (size_t)(frames - mixed) * FRAME_BYTES);
        reached_end.store(true, std::memory_order_relaxed);
    }
    publish_patterns();
}

// ---- the terminal and signals ----

static volatile sig_atomic_t stop_signal;
static void note_signal(int signal) { stop_signal = signal; }

static struct termios saved_terminal;
static bool terminal_changed;

static void restore_terminal() {
    if (terminal_changed) tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    terminal_changed = false;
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
        atexit(restore_terminal);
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
    int32_t row_length = synth.row_length > 0 ? synth.row_length : 1;
    int32_t row = frame / row_length;
    int n = snprintf(line, room, "%8.2f s  row %4d  bar %3d.%d ", (double)frame / SAMPLE_RATE, row, row / ROWS_PER_BAR,
                     row % ROWS_PER_BAR / ROWS_PER_BEAT + 1);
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
        int32_t bar = frame / (ROWS_PER_BAR * (synth.row_length > 0 ? synth.row_length : 1));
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
    return check_song(song, &warnings) == 0;
}

// The new song in place of the old at the same row and frame of the row,
// mixed silently from its start. The audio thread waits meanwhile.
static void take_over(const SongFile &song, uint32_t mask, int32_t *frame_now) {
    SDL_LockAudio();
    int32_t at = synth_frames_mixed();
    int32_t old_row = synth.row_length > 0 ? synth.row_length : 1;
    int32_t row = at / old_row, into = at % old_row;
    song_start(song);
    synth.channel_mask.store(mask, std::memory_order_relaxed);
    int32_t new_row = synth.row_length > 0 ? synth.row_length : 1;
    int64_t from = (int64_t)row * new_row + (into < new_row ? into : new_row - 1);
    if (from > end_frame) from = end_frame;
    mix_silently(from);
    publish_patterns();
    *frame_now = (int32_t)from;
    SDL_UnlockAudio();
}

// ---- the command ----

int command_play(int argc, char **argv) {
    static const char COMMAND[] = "orvanta-song play";
    if (asks_help(argc, argv)) {
        fputs(PLAY_USAGE, stdout);
        return 0;
    }
    const char *path = nullptr, *from_text = nullptr;
    bool watch = false, quiet = false, length_given = false;
    int32_t frames = DEMO_FRAMES;
    ChannelChoice channels = {};
    Position from = {Position::FRAMES, 0};
    for (int i = 0; i < argc; i++) {
        int taken = take_length_option(COMMAND, argc, argv, &i, &frames, &length_given);
        if (!taken) taken = take_channel_option(COMMAND, argc, argv, &i, &channels);
        if (taken < 0) return EXIT_TROUBLE;
        if (taken) continue;
        if (strcmp(argv[i], "--watch") == 0) {
            watch = true;
        } else if (strcmp(argv[i], "--quiet") == 0) {
            quiet = true;
        } else if (strcmp(argv[i], "--from") == 0) {
            if (i + 1 >= argc) return usage_error(COMMAND, "missing position after %s", argv[i]);
            from_text = argv[++i];
            if (!parse_position(from_text, &from))
                return usage_error(COMMAND, "--from needs seconds (75.5), a row (row:544) or a bar (bar:34), not '%s'",
                                   from_text);
        } else if (is_option(argv[i])) {
            return usage_error(COMMAND, "unknown option '%s'", argv[i]);
        } else if (!path) {
            path = argv[i];
        } else {
            return usage_error(COMMAND, "play takes one FILE; a second: '%s'", argv[i]);
        }
    }
    if (!path) return usage_error(COMMAND, "play takes one FILE");
    if (watch && strcmp(path, "-") == 0) return usage_error(COMMAND, "--watch needs a file, not standard input");

    SongFile song;
    if (!song_file_read(&song, path, "orvanta-song")) return EXIT_TROUBLE;
    if (parse_and_report(&song)) {
        fprintf(stderr, "orvanta-song: %s has problems: not played\n", song.name);
        song_file_free(&song);
        return EXIT_PROBLEMS;
    }
    uint32_t mask;
    if (!channel_mask_for(channels, song, &mask)) {
        song_file_free(&song);
        return EXIT_TROUBLE;
    }
    int64_t start = position_frame(from);
    if (start >= frames) {
        song_file_free(&song);
        return usage_error(COMMAND, "--from %s is at frame %lld (%.6f s), not before the end at frame %d (%.6f s)",
                           from_text, (long long)start, (double)start / SAMPLE_RATE, frames,
                           (double)frames / SAMPLE_RATE);
    }

    // The run-up: silently from the song's start to where the device begins.
    synth.channel_mask.store(mask);
    mix_silently(start);
    end_frame = frames;
    publish_patterns();

    // The device as the demo opens it.
    if (SDL_Init(SDL_INIT_AUDIO) != 0) {
        fprintf(stderr, "orvanta-song: no audio device: %s\n", SDL_GetError());
        song_file_free(&song);
        return EXIT_PROBLEMS;
    }
    SDL_AudioSpec request = audio_request(AUDIO_S16MSB, play_callback);
    if (SDL_OpenAudio(&request, nullptr) != 0) {
        fprintf(stderr, "orvanta-song: no audio device: %s\n", SDL_GetError());
        SDL_Quit();
        song_file_free(&song);
        return EXIT_PROBLEMS;
    }
    struct sigaction action = {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    keys_without_enter();
    display_is_terminal = isatty(STDERR_FILENO);
    display_quiet = quiet;
    if (!quiet) {
        int32_t row = (int32_t)(start / synth.row_length);
        fprintf(stderr, "orvanta-song: playing %s from %.2f s (row %d, bar %d) to %.2f s%s\n", song.name,
                (double)start / SAMPLE_RATE, row, row / ROWS_PER_BAR, (double)frames / SAMPLE_RATE,
                terminal_changed ? "; q ends, 1-9 and 0 turn channels off and on" : "");
    }
    SDL_PauseAudio(0);

    FileStamp loaded = watch ? stamp_of(path) : FileStamp{}, seen = loaded;
    int32_t last_bar = -1, since_watch = 0;
    bool quit = false;
    while (!quit && !stop_signal && !reached_end.load(std::memory_order_relaxed)) {
        int key = wait_for_key(POLL_MS);
        if (key == 'q' || key == 'Q') quit = true;
        int32_t channel = key >= '1' && key <= '9' ? key - '0' : key == '0' ? 10 : 0;
        if (channel && channel <= played_channels()) synth.channel_mask.fetch_xor(1u << channel);
        if (key == 'a') synth.channel_mask.store(~0u);
        show_status(synth_frames_mixed(), &last_bar);

        if (!watch || (since_watch += POLL_MS) < WATCH_POLL_MS) continue;
        since_watch = 0;
        // Acted on once the file has stayed the same for a look, so that a
        // file caught while an editor writes it is not taken.
        FileStamp now = stamp_of(path);
        bool settled = same_stamp(now, seen);
        seen = now;
        if (!settled || !now.exists || same_stamp(now, loaded)) continue;
        loaded = now;
        clear_status();
        SongFile edited;
        if (!song_file_read(&edited, path, "orvanta-song")) continue;
        if (!song_is_good(edited)) {
            fprintf(stderr, "orvanta-song: %s has problems: the song loaded before plays on\n", song.name);
            song_file_free(&edited);
            continue;
        }
        song_file_free(&song);
        song = edited;
        song.name = path;
        int32_t frame_now;
        take_over(song, synth.channel_mask.load(), &frame_now);
        int32_t row = frame_now / (synth.row_length > 0 ? synth.row_length : 1);
        fprintf(stderr, "orvanta-song: %s changed: playing it from row %d (frame %d)\n", song.name, row, frame_now);
        last_bar = -1;
    }
    if (reached_end.load()) SDL_Delay(END_GRACE_MS);
    SDL_CloseAudio();
    SDL_Quit();
    if (!quiet && display_is_terminal) {
        clear_status();
        show_status(synth_frames_mixed(), &last_bar);
        fputc('\n', stderr);
        status_shown = false;
    }
    restore_terminal();
    song_file_free(&song);
    return stop_signal ? 128 + stop_signal : 0;
}
