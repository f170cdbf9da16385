// Plays the embedded song through the web build's audio callback, as the
// browser would call it, up to the demo's end point, and writes the samples
// the browser is handed (16-bit stereo, least significant byte first) to the
// file named on the command line. Runs under node, for comparing with
// orvanta-song render.
#include "synth.h"
#include "visuals.h"
#include "web.h"

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: song_render OUT.raw\n");
        return 2;
    }
    synth_init(AUDIO_SAMPLE_RATE);
    if (song_parse(embedded_song) != 0) {
        fprintf(stderr, "song_render: the embedded song has problems\n");
        return 1;
    }
    FILE *out = fopen(argv[1], "wb");
    if (!out) {
        perror(argv[1]);
        return 1;
    }
    static uint8_t buffer[4 * AUDIO_FRAMES];
    for (int32_t call = 0; call < DEMO_DEVICE_BUFFERS; call++) {
        web_audio_callback(nullptr, buffer, (int)sizeof buffer);
        fwrite(buffer, 1, sizeof buffer, out);
    }
    if (fclose(out) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
