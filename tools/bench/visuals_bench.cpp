// Our own CPU time per frame: render_frame_at for a moment of every scene, with
// an OpenGL layer that only counts the calls (gl_count.h), so what is timed
// is the renderer's work and nothing of a driver's.
//
//     visuals_bench [--benchmark_filter=...]
#include "bench_scenes.h"
#include "gl_count.h"
#include "visuals.h"

#include <benchmark/benchmark.h>

namespace {

void render_scene(benchmark::State &state) {
    int row = (int)state.range(0);
    if (!start_sound()) {
        state.SkipWithError("no audio snapshot: the scope and the rings would draw nothing");
        return;
    }
    SceneMoment moment = scene_moment(row);
    gl_call_count = 0;
    long frames = 0;
    for (auto _ : state) {
        visuals_restart();  // a frame is due at every pass
        benchmark::DoNotOptimize(render_frame_at(moment.ms, moment.frame_heard, bench_sound));
        frames++;
    }
    visuals_restart();
    state.counters["gl_calls"] = (double)gl_call_count / (double)frames;
    // The share of the frame interval that our own work takes.
    state.counters["share_of_9ms"] = benchmark::Counter((double)frames * (FRAME_INTERVAL_MS / 1000.0),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel("scene row " + std::to_string(row));
}

}  // namespace

BENCHMARK(render_scene)->DenseRange(0, TIMELINE_ROWS - 2)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
