// The real frame time under Mesa: render_frame_at and the buffer swap in a real
// SDL OpenGL window of the demo's size, for a moment of every scene, on the display
// that DISPLAY names.
//
//     mesa_bench [--benchmark_filter=...]     time real frames
//     mesa_bench --draw ROW FRAMES             draw FRAMES frames of scene row
//                                              ROW and exit, for a trace
//
// mesa_bench.sh compares the two: the timed frames against glretrace's
// replay of a trace of the drawn ones.
#include "bench_scenes.h"
#include "visuals.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

bool open_display() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0 || !SDL_SetVideoMode(DISPLAY_WIDTH, DISPLAY_HEIGHT, 32, SDL_OPENGL)) {
        fprintf(stderr, "mesa_bench: no OpenGL display: %s\n", SDL_GetError());
        return false;
    }
    create_feedback_texture();
    return true;
}

void draw_frame(SceneMoment moment) {
    visuals_restart();  // a frame is due at every pass
    render_frame_at(moment.ms, moment.frame_heard, bench_sound);
    SDL_GL_SwapBuffers();
}

void mesa_frame(benchmark::State &state) {
    SceneMoment moment = scene_moment((int)state.range(0));
    draw_frame(moment);  // the first frame after a scene change is not typical
    for (auto _ : state) draw_frame(moment);
    visuals_restart();
    state.counters["share_of_9ms"] = benchmark::Counter((double)state.iterations() * (FRAME_INTERVAL_MS / 1000.0),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel("scene row " + std::to_string(state.range(0)));
}

// CPU time of the whole process: Mesa rasterises on threads of its own.
BENCHMARK(mesa_frame)
    ->DenseRange(0, TIMELINE_ROWS - 2)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    if (!start_sound()) fprintf(stderr, "mesa_bench: no audio snapshot; the scope and rings draw nothing\n");
    if (!open_display()) return 1;
    if (argc == 4 && strcmp(argv[1], "--draw") == 0) {
        int row = atoi(argv[2]), frames = atoi(argv[3]);
        if (row < 0 || row > TIMELINE_ROWS - 2 || frames < 1) {
            fprintf(stderr, "mesa_bench: --draw ROW FRAMES: ROW is 0..%d, FRAMES at least 1\n", TIMELINE_ROWS - 2);
            return 2;
        }
        for (int i = 0; i < frames; i++) draw_frame(scene_moment(row));
        SDL_Quit();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SDL_Quit();
    return 0;
}
