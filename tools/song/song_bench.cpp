// How fast the mixer plays the embedded song, against real time.
//
//   song_bench                 the whole demo length, and single callbacks
//
// "realtime" is seconds of audio mixed per second of CPU time: the whole song
// is 142.1 s of audio, so 1421x real time mixes it in 100 ms. One device
// buffer of 1024 frames has 23.2 ms to be mixed.
#include "synth.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

namespace {

const int32_t SAMPLE_RATE = 44100;
const int32_t DEMO_CALLS = 6120;  // 1024-frame buffers until the demo's end point

// A fresh parse of the embedded song, the channels back at their start.
void start_song() {
    static char *song_copy = (char *)malloc(strlen(embedded_song) + 1);
    srand(1);  // the noise table of the demo, whose rand() is never seeded
    synth_init(SAMPLE_RATE);
    strcpy(song_copy, embedded_song);
    song_parse(song_copy);
}

void WholeSong(benchmark::State &state) {
    static uint8_t buffer[AUDIO_FRAMES * 4];
    for (auto _ : state) {
        state.PauseTiming();
        start_song();
        state.ResumeTiming();
        for (int32_t call = 0; call < DEMO_CALLS; call++) audio_callback(nullptr, buffer, sizeof buffer);
        benchmark::DoNotOptimize(buffer);
    }
    double audio_seconds = (double)DEMO_CALLS * AUDIO_FRAMES / SAMPLE_RATE;
    state.counters["realtime"] =
        benchmark::Counter(audio_seconds * (double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(WholeSong)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void OneCallback(benchmark::State &state) {
    static uint8_t buffer[AUDIO_FRAMES * 4];
    start_song();
    for (auto _ : state) {
        audio_callback(nullptr, buffer, sizeof buffer);
        benchmark::DoNotOptimize(buffer);
    }
    double audio_seconds = (double)AUDIO_FRAMES / SAMPLE_RATE;
    state.counters["realtime"] =
        benchmark::Counter(audio_seconds * (double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(OneCallback)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
