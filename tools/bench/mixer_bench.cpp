// mixer_bench: plays the embedded song through audio_callback, one device
// buffer at a time, over the demo's whole length, five times, and prints
//
//     mixer_realtime=<seconds of audio per second of CPU> worst_callback_ms=<ms> budget_ms=<ms>
//
// A callback has one device buffer's duration (1024 frames, 23.2 ms) to
// return before the device runs dry. Times are the thread's CPU time, so that
// other work on a shared machine does not count against the mixer.
#include "synth.h"
#include "visuals.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

static double now_s() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// The device buffers up to the demo's end point.
enum { CALLBACKS = DEMO_DEVICE_BUFFERS };

// One play of the whole song; returns its CPU time and each callback's.
static double play(double *callback) {
    synth_start_song(embedded_song);
    static int16_t device[AUDIO_VALUES];
    double start = now_s();
    for (int i = 0; i < CALLBACKS; i++) {
        double t = now_s();
        audio_callback(nullptr, (uint8_t *)device, sizeof device);
        callback[i] = now_s() - t;
    }
    return now_s() - start;
}

int main() {
    // The song text is parsed in place, so each play parses a fresh copy.
    static char song[8192];
    size_t length = strlen(embedded_song);
    if (length >= sizeof song) return 1;
    memcpy(song, embedded_song, length + 1);

    // Five plays. The mixer does the same work every play, so the fastest
    // play, and each callback's fastest time, leave out what other work on a
    // shared machine (or an interrupt) adds.
    const int PLAYS = 5;
    static double callback[CALLBACKS], fastest[CALLBACKS];
    double best = 1e9;
    for (int p = 0; p < PLAYS; p++) {
        memcpy(embedded_song, song, length + 1);
        double spent = play(callback);
        if (spent < best) best = spent;
        for (int i = 0; i < CALLBACKS; i++)
            if (p == 0 || callback[i] < fastest[i]) fastest[i] = callback[i];
    }
    double worst = 0;
    for (int i = 0; i < CALLBACKS; i++)
        if (fastest[i] > worst) worst = fastest[i];
    const double audio_seconds = (double)CALLBACKS * AUDIO_FRAMES / AUDIO_SAMPLE_RATE;
    printf("mixer_realtime=%.0f worst_callback_ms=%.4f budget_ms=%.2f\n", audio_seconds / best, worst * 1e3,
           AUDIO_FRAMES * 1e3 / AUDIO_SAMPLE_RATE);
    return 0;
}
