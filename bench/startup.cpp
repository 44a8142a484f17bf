// Start-up to the first picture, as a whole process: `retrace --headless --seconds 0.001`
// runs from exec to the first retrace (the title's first frame) and exits there. Beside it,
// in the same run, the same program started only to print its help (the loader, the
// libraries and the exit, with no show): `x_process_start` is the first picture's time as a
// multiple of that. The goal is the first picture within 15 ms.
//
// In-process, the parts of it that are the machine's: the music set-up (the module's upload
// through the card's ports, byte by byte, then the player's start) on a fresh machine.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "music/music.h"
#include "pc/machine.h"
#include "support/test_show.h"

extern char** environ;

namespace {

using namespace retrace;

// Runs the program with `args`, its output thrown away; the wall time from spawn to exit.
double run_seconds(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(RETRACE_PROGRAM));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int error = posix_spawn(&pid, RETRACE_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " RETRACE_PROGRAM);
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(RETRACE_PROGRAM " failed");
    return std::chrono::duration<double>(end - start).count();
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
