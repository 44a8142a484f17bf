// Start-up to the first picture, as a whole process: `retrace --headless --seconds 0.001`
// runs from exec to the first retrace (the title's first frame) and exits there. Beside it,
// in the same run, the same program started only to print its help (the loader, the
// libraries and the exit, with no show): `x_process_start` is the first picture's time as a
// multiple of that. The goal is the first picture within 15 ms.
//
// In-process, the parts of it that are the machine's: the music set-up (the module's upload
// through the card's ports, byte by byte, then the player's start) on a fresh machine.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/process.h"
#include "music/music.h"
#include "pc/machine.h"
#include "support/test_show.h"

namespace {

using namespace retrace;

// Runs the program with `args`, its output thrown away; the wall time from spawn to exit.
double run_seconds(const std::vector<std::string>& args) {
    bench::ProcessRun run;
    if (!bench::run_process(RETRACE_PROGRAM, args, run, true))
        throw std::runtime_error(RETRACE_PROGRAM " did not start or did not exit with 0");
    return run.wall_seconds;
}

void process_benchmark(benchmark::State& state, const std::vector<std::string>& args) {
    // The bound is timed between the runs of the measured command, so that both see the
    // same machine.
    double seconds = 0;
    double bound_seconds = 0;
    for (auto _ : state) {
        const double s = run_seconds(args);
        state.SetIterationTime(s);
        seconds += s;
        bound_seconds += run_seconds({"--help"});
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ms"] = 1e3 * seconds / n;
    state.counters["process_start_ms"] = 1e3 * bound_seconds / n;
    state.counters["x_process_start"] = seconds / bound_seconds;
}

void BM_first_picture_headless(benchmark::State& state) {
    process_benchmark(state, {"--headless", "--seconds", "0.001"});
}
BENCHMARK(BM_first_picture_headless)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

void BM_music_setup(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto t = std::make_unique<testing::TestShow>(pc::standard_machine());
        state.ResumeTiming();
        music_setup(t->s());
        benchmark::DoNotOptimize(t->host().gf1.memory.data());
        state.PauseTiming();
        if (t->s().pacer.music_plays == 0) state.SkipWithError("the music did not start");
        t.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_music_setup)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
