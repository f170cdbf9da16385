// mixer_bench: plays the embedded song through audio_callback, one device
// buffer at a time, over the demo's whole length, and prints
//
//     mixer_realtime=<audio seconds per wall second> worst_callback_ms=<ms> budget_ms=<ms>
//
// A callback has one device buffer's duration (1024 frames, 23.2 ms) to
// return before the device runs dry. Times are the thread's CPU time, so that
// other work on a shared machine does not count against the mixer.
#include "synth.h"

#include <stdio.h>
#include <time.h>

static double now_s() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

int main() {
    const int32_t SAMPLE_RATE = 44100;
    // The demo ends once sample_counter reaches 1024 + 1184 rows of 5292 frames.
    const int32_t END_FRAMES = 1024 + 1184 * 5292;
    synth_init(SAMPLE_RATE);
    song_parse(embedded_song);

    static uint8_t device[4 * AUDIO_FRAMES];
    double worst = 0, start = now_s();
    int32_t frames = 0;
    while (frames < END_FRAMES) {
        double t = now_s();
        audio_callback(nullptr, device, sizeof device);
        double spent = now_s() - t;
        if (spent > worst) worst = spent;
        frames += AUDIO_FRAMES;
    }
    double wall = now_s() - start;
    printf("mixer_realtime=%.0f worst_callback_ms=%.4f budget_ms=%.2f\n", frames / (double)SAMPLE_RATE / wall,
           worst * 1e3, AUDIO_FRAMES * 1e3 / SAMPLE_RATE);
    return 0;
}
