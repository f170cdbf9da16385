// The pieces the commands of orvanta-song share beyond reading a song:
// starting the synthesizer on it, the options, and mixing in device calls.
#include "big_endian.h"
#include "song_tool.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int32_t song_start(const SongFile &song) {
    // The parser keeps pointing at its text, so the copy lives until the next
    // start replaces it.
    static char *copy;
    char *text = (char *)malloc(song.size + 1);
    if (!text) {
        fprintf(stderr, "orvanta-song: out of memory\n");
        exit(EXIT_TROUBLE);
    }
    memcpy(text, song.text, song.size + 1);
    // The noise table comes from rand() in the state the demo finds it in, never
    // seeded: srand(1) is that state, so every start makes the demo's noise.
    srand(1);
    synth_init(SAMPLE_RATE);
    int32_t problems = song_parse(text);
    free(copy);
    copy = text;
    return problems;
}

int take_length_option(const char *command, int argc, char **argv, int *i, int32_t *frames, bool *given) {
    bool by_frames = strcmp(argv[*i], "--frames") == 0;
    if (!by_frames && strcmp(argv[*i], "--seconds") != 0) return 0;
    if (*given) return usage_error(command, "give one length, --frames or --seconds"), -1;
    if (*i + 1 >= argc) return usage_error(command, "no value after %s", argv[*i]), -1;
    const char *value = argv[++*i];
    if (by_frames && !parse_frames(value, frames))
        return usage_error(command, "--frames needs a whole number from 0 to %d, not '%s'", (int)MAX_FRAMES, value), -1;
    // Rounded down to hundredths, so that the largest it names is accepted.
    if (!by_frames && !parse_seconds(value, frames))
        return usage_error(command, "--seconds needs decimal seconds from 0 to %.2f, not '%s'",
                           floor(100.0 * MAX_FRAMES / SAMPLE_RATE) / 100, value),
               -1;
    *given = true;
    return 1;
}

// "3", "1,4,7": channel numbers 1 to the last playable one.
static bool parse_channel_list(const char *s, uint32_t *bits) {
    if (!*s) return false;
    while (*s) {
        int32_t channel = 0;
        if (*s < '0' || *s > '9') return false;
        for (; *s >= '0' && *s <= '9'; s++) {
            channel = channel * 10 + (*s - '0');
            if (channel >= SYNTH_CHANNELS - 1) return false;
        }
        if (channel < 1) return false;
        *bits |= 1u << channel;
        if (*s == ',' && s[1])
            s++;
        else if (*s)
            return false;
    }
    return true;
}

int take_channel_option(const char *command, int argc, char **argv, int *i, ChannelChoice *choice) {
    bool solo = strcmp(argv[*i], "--solo") == 0;
    if (!solo && strcmp(argv[*i], "--mute") != 0) return 0;
    if (*i + 1 >= argc) return usage_error(command, "missing channels after %s", argv[*i]), -1;
    const char *value = argv[++*i];
    if (!parse_channel_list(value, solo ? &choice->solo : &choice->mute))
        return usage_error(command, "%s needs channel numbers from 1 to %d, separated by commas, not '%s'",
                           solo ? "--solo" : "--mute", SYNTH_CHANNELS - 2, value),
               -1;
    return 1;
}

bool channel_mask_for(const ChannelChoice &choice, const SongFile &song, uint32_t *mask) {
    int32_t channels = played_channels();
    uint32_t played = 0;
    for (int32_t j = 1; j <= channels; j++) played |= 1u << j;
    uint32_t named = choice.solo | choice.mute;
    for (int32_t j = 1; j < SYNTH_CHANNELS; j++)
        if ((named >> j & 1) && !(played >> j & 1)) {
            if (channels)
                fprintf(stderr, "orvanta-song: %s plays channels 1 to %d, not %d\n", song.name, channels, j);
            else
                fprintf(stderr, "orvanta-song: %s plays no channel, not %d\n", song.name, j);
            return false;
        }
    *mask = (choice.solo ? choice.solo : ~0u) & ~choice.mute;
    return true;
}

bool parse_position(const char *s, Position *position) {
    struct Unit {
        const char *prefix;
        Position::Unit unit;
    };
    static const Unit units[] = {{"row:", Position::ROW}, {"bar:", Position::BAR}};
    for (const Unit &u : units) {
        size_t n = strlen(u.prefix);
        if (strncmp(s, u.prefix, n) != 0) continue;
        int32_t frames;  // a count no larger than a length in frames is plenty
        if (!parse_frames(s + n, &frames)) return false;
        position->unit = u.unit;
        position->count = frames;
        return true;
    }
    int32_t frames;
    if (!parse_seconds(s, &frames)) return false;
    position->unit = Position::FRAMES;
    position->count = frames;
    return true;
}

int64_t position_frame(const Position &position) {
    switch (position.unit) {
    case Position::ROW: return position.count * synth.row_length;
    case Position::BAR: return position.count * ROWS_PER_BAR * synth.row_length;
    default: return position.count;
    }
}

void mix_host(int16_t *out, int32_t frames) {
    for (int32_t done = 0; done < frames;) {
        int32_t count = frames - done < AUDIO_FRAMES ? frames - done : AUDIO_FRAMES;
        int16_t *samples = out + 2 * done;
        audio_callback(nullptr, (uint8_t *)samples, count * FRAME_BYTES);
        for (int32_t k = 0; k < 2 * count; k++) samples[k] = big_endian(samples[k]);
        done += count;
    }
}
