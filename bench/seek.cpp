// Seeking a running show: the time from a seek's request to its landing, for every seeking
// key (Left, Right, Down, Up, Page Up, Page Down, Home) pressed in the middle of every scene,
// the first time and again. The session's platform stands for the window: its own clock
// moves the show while it is seen (here virtual time as fast as it goes, but the seeker
// counts it as a clock of the platform's and takes no snapshot of it), so a first seek finds
// only what the run has taken on its own and what the run ahead has (scout.h), as a person
// who has watched from the start to there finds it. First: a fresh session for each key and
// scene, watched from the start to the middle of the scene, the key pressed once the run
// ahead has ended (watching there in real time gives it minutes). Repeated: one session goes over
// every case twice (put in the middle of the scene by a seek, the key pressed), the second time
// timed. Counters: the median and the worst of each, first over repeated, `x_memcpy` the repeated
// median over a memcpy of the bytes one restore writes back (timed in the same run),
// `snapshot_mib` and `snapshots` what the repeated session holds at its end. Each case's
// figures go to standard error, a line a scene.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "frontends/session/seeker.h"
#include "frontends/session/session.h"
#include "frontends/sound/audio_out.h"
#include "frontends/viewer/viewer.h"
#include "pc/machine.h"

namespace {

using namespace retrace;
using namespace retrace::frontends;
using Clock = std::chrono::steady_clock;

constexpr std::array<Control, 7> keys{
    Control::back_5s,        Control::forward_5s, Control::back_30s,  Control::forward_30s,
    Control::previous_scene, Control::next_scene, Control::show_start};
constexpr std::array<const char*, 7> key_names{"Left", "Right", "Down", "Up",
                                               "PgUp", "PgDn",  "Home"};
constexpr size_t case_count = 13 * keys.size();

// The middle of scene 1..13 in show seconds.
double middle_of(int scene) {
    const SceneTable& table = show_scenes();
    const double start = table.scenes[static_cast<size_t>(scene - 1)].start_seconds;
    const double end =
        scene == 13 ? table.end_seconds : table.scenes[static_cast<size_t>(scene)].start_seconds;
    return (start + end) / 2;
}

// One thing the platform does once the show stands where the one before left it: a seek to
// a show time (a key pressed in the middle of a scene, or putting the show there), timed
// into `slot` unless that is -1.
struct Action {
    std::optional<Control> key; // the key's target from where the show stands; or ...
    double seconds = 0;         // ... this show time
    int slot = -1;
};

struct Watching final : Platform {
    std::unique_ptr<Host> machine;
    std::unique_ptr<AudioOut> audio;
    RunOptions options;
    std::unique_ptr<Session> session;
    std::vector<Action> actions;
    size_t next = 0;
    double watch_until_seconds = 0; // the first action waits until the show is there
    uint64_t settle = 0;            // retraces seen after each landing before the next
    int timing = -1;
    Clock::time_point asked{};
    std::array<double, case_count>* times = nullptr;
    std::vector<int16_t> samples;

    explicit Watching(std::array<double, case_count>& into) : times(&into) {
        machine = std::make_unique<Host>(pc::standard_machine());
        machine->print_sink = [](const std::string&) {};
        audio = std::make_unique<AudioOut>(*machine);
        options.machine = machine->config;
        session = std::make_unique<Session>(*machine, options, *this, Seeking::on);
    }
    PlatformTime time() const override { return PlatformTime::own_clock; }
    void wait_retrace(Host& m) override { pc::advance_to_next_retrace(m); }
    AudioOut* sound_stream() override { return audio.get(); }
    void landed(Host&) override {
        if (timing >= 0)
            (*times)[static_cast<size_t>(timing)] =
                std::chrono::duration<double>(Clock::now() - asked).count();
        timing = -1;
        settle = 3;
    }
    void retrace(Host& m) override {
        samples.clear();
        audio->take_until(m.now, samples);
        if (!session->can_seek()) return;
        if (settle > 0) {
            --settle;
            return;
        }
        if (session->show_seconds() < watch_until_seconds) return;
        watch_until_seconds = 0;
        // A person who watched to here gave the run ahead minutes; it needs a second or two
        // of one core for the whole show (here the watching itself went as fast as it goes).
        while (!session->seeker()->ahead_done())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (next == actions.size()) throw StopRequested{};
        const Action& action = actions[next++];
        if (!action.key) {
            timing = action.slot;
            asked = Clock::now();
            session->seek_to(action.seconds);
        }
        // The picture on show after this retrace's wait is that of the next retrace.
        const ShowPosition at{session->run_retraces() + 1, session->show()->observe.scene_number};
        const auto to = seek_target(*action.key, at, show_scenes());
        if (!to) return;
        timing = action.slot;
        asked = Clock::now();
        if (to->scene > 0) session->seek_to_scene(to->scene);
        // Short of the end, which would stand there (or end the session) before the next case.
        const uint64_t last = retrace_at_seconds(show_scenes().end_seconds - 1, 60);
        session->seek_to_retrace(std::min(to->target_retrace, last));
    }
};

struct Figures {
    double median = 0, worst = 0;
};
Figures figures_of(const std::array<double, case_count>& times) {
    std::vector<double> v;
    for (const double t : times)
        if (t > 0) v.push_back(t);
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.back()};
}

// The bytes a restore writes back: every memory of the machine and every program block.
size_t restored_bytes(const Host& m) {
    size_t n = m.vga.video_memory.size() + m.gf1.memory.size() + m.conventional.size() +
               (m.gf1.samples_8.size() + m.gf1.samples_16.size()) * sizeof(float);
    for (const Host::Allocation& a : m.allocations) n += a.size;
    return n;
}

void BM_SeekKeys(benchmark::State& state) {
    std::array<double, case_count> first{}, repeated{};
    size_t bytes = 0, snapshot_bytes = 0, snapshots = 0;
    for (auto _ : state) {
        for (int scene = 1; scene <= 13; ++scene) {
            for (size_t k = 0; k < keys.size(); ++k) {
                Watching w(first);
                w.watch_until_seconds = middle_of(scene);
                const int slot = (scene - 1) * static_cast<int>(keys.size()) + static_cast<int>(k);
                w.actions.push_back({keys[k], 0, slot});
                w.session->run();
            }
        }
        Watching w(repeated);
        for (int pass = 0; pass < 2; ++pass) {
            for (int scene = 1; scene <= 13; ++scene) {
                for (size_t k = 0; k < keys.size(); ++k) {
                    const int slot =
                        (scene - 1) * static_cast<int>(keys.size()) + static_cast<int>(k);
                    w.actions.push_back({std::nullopt, middle_of(scene), -1});
                    w.actions.push_back({keys[k], 0, pass == 1 ? slot : -1});
                }
            }
        }
        w.session->run();
        bytes = restored_bytes(*w.machine);
        snapshot_bytes = w.session->seeker()->snapshot_bytes();
        snapshots = w.session->seeker()->snapshot_count();
    }
    for (int scene = 1; scene <= 13; ++scene) {
        std::fprintf(stderr, "S%-2d", scene);
        for (size_t k = 0; k < keys.size(); ++k) {
            const size_t slot = static_cast<size_t>(scene - 1) * keys.size() + k;
            std::fprintf(stderr, "  %s %5.1f/%5.1f", key_names[k], first[slot] * 1e3,
                         repeated[slot] * 1e3);
        }
        std::fprintf(stderr, "  (ms, first/repeated)\n");
    }
    const Figures f = figures_of(first), r = figures_of(repeated);
    if (r.median <= 0 || f.median <= 0) {
        state.SkipWithError("no seek landed");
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
    state.counters["first_median_ms"] = f.median * 1e3;
    state.counters["first_worst_ms"] = f.worst * 1e3;
    state.counters["repeated_median_ms"] = r.median * 1e3;
    state.counters["repeated_worst_ms"] = r.worst * 1e3;
    // Against the goals: first seeks within 20 % of repeated ones (under 1.2 each), every
    // seek under 50 ms (under 1).
    state.counters["first_of_repeated_median"] = f.median / r.median;
    state.counters["first_of_repeated_worst"] = f.worst / r.worst;
    state.counters["worst_of_50ms"] = std::max(f.worst, r.worst) / 0.050;
    state.counters["x_memcpy"] = r.median / memcpy_seconds;
    state.counters["snapshots"] = static_cast<double>(snapshots);
    state.counters["snapshot_mib"] = static_cast<double>(snapshot_bytes) / (1 << 20);
}

} // namespace

BENCHMARK(BM_SeekKeys)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
