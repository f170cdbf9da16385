// orvanta-song audition: one note of one instrument of a song, played or
// written to a WAV through the same synthesizer, with the volume and echo its
// track sets before its first note, so that it sounds as in the song.
#include "song_tool.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char AUDITION_USAGE[] =
    "usage: orvanta-song audition FILE INSTRUMENT NOTE [--frames N | --seconds S] [--out OUT.wav]\n"
    "\n"
    "Plays one note of one instrument of the song text FILE ('-' for standard\n"
    "input) through the audio device, or writes it to OUT.wav, with the demo's\n"
    "own synthesizer: the song's tempo and instrument lines, the note alone in the\n"
    "instrument's channel. The channel's volume and echo are those its track\n"
    "sets before its first note (\"vol\", \"echo1\"), so the note sounds as there.\n"
    "\n"
    "  INSTRUMENT     the instrument's number, 1 to 28, as in i3 (or i3 itself)\n"
    "  NOTE           a note from c1 to b6, upper case for the sharp (C4 is c#4)\n"
    "  --frames N     N frames from the note's start\n"
    "  --seconds S    S seconds (decimals allowed), rounded to the nearest frame;\n"
    "                 by default until the note and its echo's last repeat fall\n"
    "                 silent, at most 60 s\n"
    "  --out OUT.wav  write the note to OUT.wav (as 'render' writes) instead of\n"
    "                 playing it\n"
    "\n"
    "Exit status: 0 played or written, 1 the song has problems or there is no\n"
    "audio device, 2 usage or I/O error, 128 + the signal when one ended it.\n";

enum {
    FIRST_COMMAND_WORD = 72,  // note_names: the notes come first, then the commands
    QUIET_PATTERN = 998,      // one empty row, for the channels before the one heard
    NOTE_PATTERN = 999,
    LONGEST_DEFAULT_SECONDS = 60,
    LISTEN_FRAMES = 4096,  // mixed at a time while the note's end is looked for
};

// "3" or "i3": 1 to the last channel a song can play.
static bool parse_instrument(const char *s, int32_t *channel) {
    if (*s == 'i') s++;
    if (*s == '0') return false;  // no leading zero
    int64_t n;
    if (!read_digits(&s, SYNTH_LAST_TRACK, &n) || *s) return false;
    *channel = (int32_t)n;
    return true;
}

static int32_t note_index(const char *s) {
    for (int32_t k = 0; k < FIRST_COMMAND_WORD; k++)
        if (strcmp(note_names[k], s) == 0) return k;
    return -1;
}

// What track `channel` sets before its first note: a "vol" (its value, or -1
// for none) and "echo1".
static void track_setting(int32_t channel, int32_t *vol, bool *echo) {
    *vol = -1;
    *echo = false;
    for (int32_t entry = 0; entry < SYNTH_CELLS; entry++) {
        int32_t pattern = synth.tracks[channel][entry];
        if (pattern < 0 || pattern >= SYNTH_PATTERNS) return;  // the end, or a loop: no note in one pass
        const int32_t *cells = synth.patterns[pattern];
        for (int32_t r = 0; r < SYNTH_CELLS && (r == 0 || cells[r] != CELL_END); r++) {
            if (cells[r] > 0) return;
            if (cells[r] == CELL_ECHO_ON) *echo = true;
            if (cells[r] == CELL_ECHO_OFF) *echo = false;
            if (cells[r] == CELL_VOL && r + 1 < SYNTH_CELLS) *vol = cells[++r];
            if (cells[r] == CELL_SLD) r++;
        }
    }
}

// The frames from `first` up to the last sample that is not silence in the
// note's song just started, at most LONGEST_DEFAULT_SECONDS: the note and
// every repeat of its echo that is heard at all (each is 0.6 of the one
// before, so a loud note's echo is heard for many rows). The song is started
// again afterwards.
static int64_t heard_length(const SongFile &note_song, uint32_t mask, int64_t first) {
    synth.channel_mask.store(mask);
    mix_silently_to(first);
    static int16_t sound[2 * LISTEN_FRAMES];
    int64_t heard = 0;
    for (int64_t done = 0; done < LONGEST_DEFAULT_SECONDS * SAMPLE_RATE; done += LISTEN_FRAMES) {
        mix_host(sound, LISTEN_FRAMES);
        for (int32_t k = 0; k < 2 * LISTEN_FRAMES; k++)
            if (sound[k]) heard = done + k / 2 + 1;
    }
    song_start(note_song);
    return heard < LONGEST_DEFAULT_SECONDS * SAMPLE_RATE ? heard : LONGEST_DEFAULT_SECONDS * SAMPLE_RATE;
}

// The song's lines but its patterns and tracks, then the note's own: quiet
// tracks up to the channel, whose track plays the settings and the note.
static char *audition_text(const SongFile &song, int32_t channel, const char *note, int32_t vol, bool echo) {
    static char *lines[SONG_MAX_LINES];
    static int32_t numbers[SONG_MAX_LINES];
    int32_t count;
    char *copy = song_text_lines(song, lines, numbers, &count);
    size_t room = song.size + 64 * SYNTH_CHANNELS + 128;
    char *text = (char *)malloc(room);
    if (!copy || !text) {
        free(copy);
        free(text);
        return nullptr;
    }
    size_t n = 0;
    text[0] = '\0';
    for (int32_t i = 0; i < count; i++)
        if (lines[i][0] != 'p' && lines[i][0] != 't') n += (size_t)snprintf(text + n, room - n, "%s\n", lines[i]);
    n += (size_t)snprintf(text + n, room - n, "p%d:0\np%d:", (int)QUIET_PATTERN, (int)NOTE_PATTERN);
    if (vol >= 0) n += (size_t)snprintf(text + n, room - n, "vol,%d,", vol);
    n += (size_t)snprintf(text + n, room - n, "%s%s\n", echo ? "echo1," : "", note);
    for (int32_t j = 1; j <= channel; j++)
        n += (size_t)snprintf(text + n, room - n, "t%d:p%d\n", j, j < channel ? (int)QUIET_PATTERN : (int)NOTE_PATTERN);
    free(copy);
    return text;
}

int command_audition(int argc, char **argv) {
    static const char COMMAND[] = "orvanta-song audition";
    if (asks_help(argc, argv)) {
        fputs(AUDITION_USAGE, stdout);
        return 0;
    }
    enum { OPT_OUT = OPT_OWN };
    static const option OPTIONS[] = {{"frames", required_argument, nullptr, OPT_FRAMES},
                                     {"seconds", required_argument, nullptr, OPT_SECONDS},
                                     {"out", required_argument, nullptr, OPT_OUT},
                                     {}};
    const char *operands[3] = {}, *out = nullptr;
    int operand_count = 0;
    SongOptions options = song_options();
    ArgScan scan = arg_scan(COMMAND, argc, argv, OPTIONS);
    for (int code; (code = next_song_arg(&scan, &options)) != ARG_END;) {
        if (code == ARG_ERROR) return EXIT_TROUBLE;
        if (code == OPT_OUT) {
            out = scan.value;
        } else if (operand_count == 3) {
            return usage_error(COMMAND, "audition takes FILE, INSTRUMENT and NOTE; a fourth: '%s'", shown(scan.value));
        } else {
            operands[operand_count++] = scan.value;
        }
    }
    if (operand_count != 3) return usage_error(COMMAND, "audition takes FILE, INSTRUMENT and NOTE");
    int32_t channel;
    if (!parse_instrument(operands[1], &channel))
        return usage_error(COMMAND, "INSTRUMENT is a number from 1 to %d (or i1 to i%d), not '%s'", SYNTH_LAST_TRACK,
                           SYNTH_LAST_TRACK, shown(operands[1]));
    int32_t note = note_index(operands[2]);
    if (note < 0)
        return usage_error(COMMAND, "NOTE is a note from c1 to b6, upper case for the sharp (C4), not '%s'",
                           shown(operands[2]));

    SongFile song;
    int loaded = load_song(&song, operands[0], "no audition");
    if (loaded) {
        song_file_free(&song);
        return loaded;
    }
    if (synth.instrument_length[channel] <= 0) {
        fprintf(stderr, "orvanta-song: %s has no instrument i%d to audition\n", shown(song.name), channel);
        song_file_free(&song);
        return EXIT_TROUBLE;
    }
    int32_t vol;
    bool echo;
    track_setting(channel, &vol, &echo);
    char *text = audition_text(song, channel, operands[2], vol, echo);
    if (!text) {
        fprintf(stderr, "orvanta-song: out of memory\n");
        song_file_free(&song);
        return EXIT_TROUBLE;
    }
    char name[PATH_MAX + 64];
    snprintf(name, sizeof name, "%s: i%d %s", song.name, channel, operands[2]);
    SongFile note_song = {name, text, strlen(text), 0, false};
    int32_t problems = song_start(note_song);
    // The settings take a row each before the note.
    int64_t first = (int64_t)((vol >= 0) + echo) * synth.row_length;
    int64_t frames = options.end_frames;
    int status = 0;
    if (!problems && synth.row_length > 0 && !options.end_option) {
        frames = heard_length(note_song, 1u << channel, first);
        if (frames == 0) frames = 1;  // a note that makes no sound at all still makes a file
    }
    if (problems || synth.row_length <= 0) {
        fprintf(stderr, "orvanta-song: %s: the note of i%d could not be set up\n", shown(song.name), channel);
        status = EXIT_PROBLEMS;
    } else if (first + frames > MAX_FRAMES) {
        status = usage_error(COMMAND, "the note would end past the longest render (%d frames)", (int)MAX_FRAMES);
    } else if (out) {
        synth.channel_mask.store(1u << channel);
        mix_silently_to(first);
        status = write_wav(out, (int32_t)frames);
    } else {
        synth.channel_mask.store(1u << channel);
        status = play_note(&note_song, first, (int32_t)(first + frames));
    }
    free(text);
    song_file_free(&song);
    return status;
}
