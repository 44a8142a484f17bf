// Seeking a running show: the time from a seek's request to its landing, over a table of
// targets (every scene start, the middle and the last retrace of every scene, in an order
// that goes back and forth), with every step's snapshot taken by a first pass. Counters:
// `median_ms` and `worst_ms` over the table, `x_memcpy` the median over a memcpy of the
// bytes one restore writes back (the machine's memories and the program's blocks), timed
// in the same run; `snapshot_mib` the memory all snapshots hold.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "frontends/session/seeker.h"
#include "frontends/session/session.h"
#include "frontends/sound/audio_out.h"
#include "pc/machine.h"
#include "runner/script/script.h"

namespace {

using namespace retrace;
using namespace retrace::frontends;
using Clock = std::chrono::steady_clock;

// Far enough into the finale that the first pass has passed every step, short of its end.
constexpr uint64_t first_pass_target = 6000;

// The retrace as a show time of the run (60 Hz), which names that retrace to the seeker.
double seconds_of(uint64_t retrace) {
    return static_cast<double>(retrace) / 60;
}

// A session on the headless machine, its platform asking for the next seek at every retrace
// it sees.
struct Bench final : Platform {
    std::unique_ptr<Host> machine;
    std::unique_ptr<AudioOut> audio;
    RunOptions options;
    std::unique_ptr<Session> session;
    std::vector<uint64_t> targets;
    size_t next = 0;
    bool first_pass = true;
    Clock::time_point asked{};
    std::vector<double> seek_seconds;
    std::vector<int16_t> samples;

    Bench() {
        machine = std::make_unique<Host>(pc::standard_machine());
        machine->print_sink = [](const std::string&) {};
        audio = std::make_unique<AudioOut>(*machine);
        options.machine = machine->config;
        session = std::make_unique<Session>(*machine, options, *this, Seeking::on);
    }
    PlatformTime time() const override { return PlatformTime::virtual_time; }
    void wait_retrace(Host& m) override { pc::advance_to_next_retrace(m); }
    AudioOut* sound_stream() override { return audio.get(); }
    void landed(Host&) override {
        if (first_pass) {
            first_pass = false;
            make_table();
        } else {
            seek_seconds.push_back(std::chrono::duration<double>(Clock::now() - asked).count());
        }
    }
    void make_table() {
        std::vector<uint64_t> start(15);
        for (int scene = 1; scene <= 13; ++scene)
            start[static_cast<size_t>(scene)] = session->seeker()->scene_start_retrace(scene);
        start[14] = start[13] + 1400; // the finale's last seconds
        for (int scene = 13; scene >= 1; --scene) {
            const auto k = static_cast<size_t>(scene);
            const uint64_t last = start[k + 1] - 1;
            targets.push_back(start[k]);
            targets.push_back(last);
            targets.push_back((start[k] + last) / 2);
        }
        for (int scene = 1; scene <= 13; scene += 3)
            targets.push_back(start[static_cast<size_t>(scene)]);
    }
    void retrace(Host& m) override {
        samples.clear();
        audio->take_until(m.now, samples);
        if (!session->can_seek()) return;
        if (first_pass) session->seek_to(seconds_of(first_pass_target));
        if (next == targets.size()) throw StopRequested{};
        asked = Clock::now();
        session->seek_to(seconds_of(targets[next++]));
    }
};

// The bytes a restore writes back: every memory of the machine and every program block.
size_t restored_bytes(const Host& m) {
    size_t n = m.vga.video_memory.size() + m.gf1.memory.size() + m.conventional.size() +
               (m.gf1.samples_8.size() + m.gf1.samples_16.size()) * sizeof(float);
    for (const Host::Allocation& a : m.allocations) n += a.size;
    return n;
}

void BM_Seek(benchmark::State& state) {
    std::vector<double> all;
    size_t bytes = 0, snapshot_bytes = 0, snapshots = 0;
    for (auto _ : state) {
        Bench b;
        b.session->run();
        all.insert(all.end(), b.seek_seconds.begin(), b.seek_seconds.end());
        bytes = restored_bytes(*b.machine);
        snapshot_bytes = b.session->seeker()->snapshot_bytes();
        snapshots = b.session->seeker()->snapshot_count();
    }
    if (snapshots != static_cast<size_t>(script_step_count) || all.empty()) {
        state.SkipWithError("the first pass did not pass every step");
        return;
    }
    std::vector<char> from(bytes, 1), to(bytes);
    double memcpy_seconds = 1e9;
    for (int i = 0; i < 20; ++i) {
        const auto t0 = Clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
        memcpy_seconds =
            std::min(memcpy_seconds, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::sort(all.begin(), all.end());
    const double median = all[all.size() / 2];
    state.counters["seeks"] = static_cast<double>(all.size());
    state.counters["median_ms"] = median * 1e3;
    state.counters["worst_ms"] = all.back() * 1e3;
    state.counters["x_memcpy"] = median / memcpy_seconds;
    state.counters["memcpy_ms"] = memcpy_seconds * 1e3;
    state.counters["snapshot_mib"] = static_cast<double>(snapshot_bytes) / (1 << 20);
    // Against the goals: under 1 each is met.
    state.counters["median_of_100ms"] = median / 0.100;
    state.counters["worst_of_250ms"] = all.back() / 0.250;
}

} // namespace

BENCHMARK(BM_Seek)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
