// mixer_bench: plays the embedded song through audio_callback, one device
// buffer at a time, over the demo's whole length, five times, and prints for
// the fastest play
//
//     mixer_realtime=<seconds of audio per second of CPU> worst_callback_ms=<ms> budget_ms=<ms>
//
// A callback has one device buffer's duration (1024 frames, 23.2 ms) to
// return before the device runs dry. Times are the thread's CPU time, so that
// other work on a shared machine does not count against the mixer.
#include "synth.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

static double now_s() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// One play of the whole song; returns its CPU time and the worst callback's.
static double play(double *worst) {
    // The demo ends once sample_counter reaches 1024 + 1184 rows of 5292 frames.
    const int32_t END_FRAMES = 1024 + 1184 * 5292;
    synth_init(44100);
    song_parse(embedded_song);
    static uint8_t device[4 * AUDIO_FRAMES];
    double start = now_s();
    *worst = 0;
    for (int32_t frames = 0; frames < END_FRAMES; frames += AUDIO_FRAMES) {
        double t = now_s();
        audio_callback(nullptr, device, sizeof device);
        double spent = now_s() - t;
        if (spent > *worst) *worst = spent;
    }
    return now_s() - start;
}

int main() {
    // The song text is parsed in place, so each play parses a fresh copy.
    static char song[8192];
    size_t length = strlen(embedded_song);
    if (length >= sizeof song) return 1;
    memcpy(song, embedded_song, length + 1);

    // The best of five plays: on a shared machine the others are slowed by
    // work that is not the mixer's.
    const int PLAYS = 5;
    double best = 1e9, best_worst = 0;
    for (int i = 0; i < PLAYS; i++) {
        memcpy(embedded_song, song, length + 1);
        double worst, spent = play(&worst);
        if (spent < best) best = spent, best_worst = worst;
    }
    const double audio_seconds = (1024 + 1184 * 5292 + AUDIO_FRAMES - 1) / AUDIO_FRAMES * AUDIO_FRAMES / 44100.0;
    printf("mixer_realtime=%.0f worst_callback_ms=%.4f budget_ms=%.2f\n", audio_seconds / best, best_worst * 1e3,
           AUDIO_FRAMES * 1e3 / 44100);
    return 0;
}
