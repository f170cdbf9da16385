// The pieces the commands of orvanta-song share beyond reading a song:
// starting the synthesizer on it, the options, and mixing in device calls.
#include "song_tool.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Copies song.size + 1 bytes so the text's terminator comes along, then cuts the copy exactly as
// the parser does; the line pointers point into the returned buffer, so they stay valid only until
// the caller frees it.
char *song_text_lines(const SongFile &song, char *lines[SONG_MAX_LINES], int32_t numbers[SONG_MAX_LINES],
                      int32_t *count) {
    char *text = (char *)malloc(song.size + 1);
    if (!text) return nullptr;
    memcpy(text, song.text, song.size + 1);
    strip_blanks(text);
    int32_t first_ignored;
    *count = song_lines(text, lines, numbers, &first_ignored);
    return text;
}

int32_t song_start(const SongFile &song) { return song_file_start(song, "orvanta-song"); }

// "3", "1,4,7": channel numbers 1 to the last playable one.
static bool parse_channel_list(const char *s, uint32_t *bits) {
    // An empty list is refused outright; otherwise the loop would accept it with no bits set.
    if (!*s) return false;
    while (*s) {
        int64_t channel;
        // read_digits caps the value at SYNTH_LAST_TRACK, and channel 0 is refused here, so only
        // bits 1 to SYNTH_LAST_TRACK can be set.
        if (!read_digits(&s, SYNTH_LAST_TRACK, &channel) || channel < 1) return false;
        *bits |= 1u << channel;
        // A comma must have more text after it: "1," and "1;2" are both refused.
        if (*s == ',' && s[1])
            s++;
        else if (*s)
            return false;
    }
    return true;
}

// A position written rightly whose count is past POSITION_MAX_COUNT, which
// parse_position refuses with the typing slips: told apart, as too large.
static bool too_large(const char *text) {
    // Only a value that parse_position has already refused reaches this, so a well-formed value
    // here means the count was the problem: an optional "row:" or "bar:", digits, and optionally
    // "." and more digits.
    if (strncmp(text, "row:", 4) == 0 || strncmp(text, "bar:", 4) == 0) text += 4;
    size_t digits = strspn(text, "0123456789");
    if (digits == 0 || (text[digits] != '\0' && text[digits] != '.')) return false;
    return text[digits] == '\0' || text[digits + 1 + strspn(text + digits + 1, "0123456789")] == '\0';
}

// The usage error for a position option's value; -1.
static int bad_position(const char *command, const char *option, const char *value) {
    if (too_large(value))
        usage_error(command, "%s %s is too large: at most %d seconds, rows or bars", option, shown(value),
                    (int)POSITION_MAX_COUNT);
    else
        usage_error(command, "%s needs seconds (75.5), a row (row:544) or a bar (bar:34), not '%s'", option,
                    shown(value));
    return -1;
}

SongOptions song_options() {
    SongOptions options = {};
    // Everything else stays zero: no --from or end option given, and no channel soloed or muted.
    options.end_frames = DEMO_FRAMES;
    return options;
}

int take_song_option(const char *command, int code, const char *value, SongOptions *options) {
    switch (code) {
    case OPT_FRAMES:
    case OPT_SECONDS:
    case OPT_TO: {
        const char *name = code == OPT_FRAMES ? "--frames" : code == OPT_SECONDS ? "--seconds" : "--to";
        // end_option is set by whichever of the three came first, so a second end option is
        // refused, even a repeat of the same one.
        if (options->end_option) return usage_error(command, "give one end: --to, --frames or --seconds"), -1;
        if (code == OPT_FRAMES && !parse_frames(value, &options->end_frames))
            return usage_error(command, "--frames needs a whole number from 0 to %d, not '%s'", (int)MAX_FRAMES,
                               shown(value)),
                   -1;
        // Rounded down to hundredths, so that the largest it names is accepted.
        if (code == OPT_SECONDS && !parse_length_seconds(value, &options->end_frames))
            return usage_error(command, "--seconds needs decimal seconds from 0 to %.2f, not '%s'",
                               floor(100.0 * MAX_FRAMES / SAMPLE_RATE) / 100, shown(value)),
                   -1;
        // --to leaves end_frames at its default; section_frames turns the position into a frame
        // once the song's tempo is known.
        if (code == OPT_TO && !parse_position(value, &options->to)) return bad_position(command, "--to", value);
        // Keeps the option's name and text for later checks and messages.
        options->end_option = name;
        options->end_text = value;
        return 1;
    }
    case OPT_FROM:
        if (options->from_text) return usage_error(command, "give --from once"), -1;
        if (!parse_position(value, &options->from)) return bad_position(command, "--from", value);
        options->from_text = value;
        return 1;
    case OPT_SOLO:
    case OPT_MUTE: {
        bool solo = code == OPT_SOLO;
        if (!parse_channel_list(value, solo ? &options->channels.solo : &options->channels.mute))
            return usage_error(command, "%s needs channel numbers from 1 to %d, separated by commas, not '%s'",
                               solo ? "--solo" : "--mute", SYNTH_CHANNELS - 2, shown(value)),
                   -1;
        return 1;
    }
    // 0 hands the code back to the command, which handles its own options from OPT_OWN on.
    default: return 0;
    }
}

int next_song_arg(ArgScan *scan, SongOptions *options) {
    // Shared options are consumed here, and the loop returns at the first argument of any other
    // kind.
    for (;;) {
        int code = next_arg(scan);
        if (code == ARG_END || code == ARG_ERROR) return code;
        int taken = take_song_option(scan->command, code, scan->value, options);
        if (taken < 0) return ARG_ERROR;
        if (!taken) return code;
    }
}

int scan_two_operands(const char *command, int argc, char **argv, const option *table, const char *takes,
                      SongOptions *options, const char *operands[2]) {
    int count = 0;
    ArgScan scan = arg_scan(command, argc, argv, table);
    for (int code; (code = next_song_arg(&scan, options)) != ARG_END;) {
        if (code == ARG_ERROR) return EXIT_TROUBLE;
        // A third operand is refused as soon as it appears, with its text in the message.
        if (count == 2) return usage_error(command, "%s; a third: '%s'", takes, shown(scan.value));
        operands[count++] = scan.value;
    }
    return count == 2 ? 0 : usage_error(command, "%s", takes);
}

int load_song(SongFile *song, const char *path, const char *refused) {
    *song = {};
    if (!song_file_read(song, path, "orvanta-song")) return EXIT_TROUBLE;
    // parse_and_report returns the problem count: 0 means the synthesizer is now started on the
    // song.
    if (!parse_and_report(song)) return 0;
    fprintf(stderr, "orvanta-song: %s has problems: %s\n", shown(song->name), refused);
    return EXIT_PROBLEMS;
}

// A row or a bar names nothing in a song without a tempo, whose rows take no
// time: said rather than read as its start.
static bool rows_meant(const char *command, const char *option, const Position &position, const char *text) {
    // Seconds need no tempo; a positive row_length means the song has rows that take time.
    if (position.unit == Position::SECONDS || synth.row_length > 0) return true;
    usage_error(command, "%s %s: the song has no tempo, so no rows or bars; give seconds", option, shown(text));
    return false;
}

bool section_frames(const char *command, const SongOptions &options, bool needs_sound, int64_t *first, int32_t *end) {
    if (options.from_text && !rows_meant(command, "--from", options.from, options.from_text)) return false;
    bool to_given = options.end_option && strcmp(options.end_option, "--to") == 0;
    if (to_given && !rows_meant(command, "--to", options.to, options.end_text)) return false;
    int64_t last = options.end_frames;
    if (options.end_option && strcmp(options.end_option, "--to") == 0) {
        // The conversion uses the row length of the song already started, so this call needs the
        // parse to have run first.
        last = song_position_frame(options.to);
        // Only --to can land here: --frames and --seconds are already bounded to MAX_FRAMES when
        // parsed.
        if (last > MAX_FRAMES) {
            usage_error(command, "--to %s is at frame %lld, past the longest render (%d frames)",
                        shown(options.end_text), (long long)last, (int)MAX_FRAMES);
            return false;
        }
    }
    int64_t start = options.from_text ? song_position_frame(options.from) : 0;
    // For example, --from 10 with --seconds 10 gives start == last == 441000: that is an empty
    // section, refused only when sound is needed.
    if (start > last || (needs_sound && start == last)) {
        // Names what was given: the start, the end, or both.
        char end_name[64] = "";
        if (options.end_option)
            snprintf(end_name, sizeof end_name, " (%s %s)", options.end_option, shown(options.end_text));
        if (options.from_text)
            usage_error(command, "--from %s is at frame %lld (%.6f s), not before the end%s at frame %lld (%.6f s)",
                        shown(options.from_text), (long long)start, (double)start / SAMPLE_RATE, end_name,
                        (long long)last, (double)last / SAMPLE_RATE);
        else
            usage_error(command, "%s %s leaves nothing to play", options.end_option, shown(options.end_text));
        return false;
    }
    *first = start;
    *end = (int32_t)last;
    return true;
}

bool channel_mask_for(const ChannelChoice &choice, const SongFile &song, uint32_t *mask) {
    int32_t channels = played_channels();
    uint32_t played = 0;
    // With 3 channels played this builds 0b1110: bit 0 stays clear because channels count from 1.
    for (int32_t j = 1; j <= channels; j++) played |= 1u << j;
    uint32_t named = choice.solo | choice.mute;
    for (int32_t j = 1; j < SYNTH_CHANNELS; j++)
        if ((named >> j & 1) && !(played >> j & 1)) {
            if (channels)
                fprintf(stderr, "orvanta-song: %s plays channels 1 to %d, not %d\n", shown(song.name), channels, j);
            else
                fprintf(stderr, "orvanta-song: %s plays no channel, not %d\n", shown(song.name), j);
            return false;
        }
    *mask = (choice.solo ? choice.solo : ~0u) & ~choice.mute;
    return true;
}

int64_t song_position_frame(const Position &position) {
    // Rows are measured in the started song's row_length, so a song without a tempo puts every row
    // at its start.
    return position_frame(position, SAMPLE_RATE, synth.row_length);
}
