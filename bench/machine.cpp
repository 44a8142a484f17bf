// What a PC of the period costs the native run beside today's PC, each timed in the same run.
//
// BM_frames: one frame's drawing of the title, the whiteout, the reveal's fade, each middle
// scene and the finale (held as bench_scenes holds them), the same frames on two machines,
// today's and the 486DX2-66, one after the other in each iteration; on the 486 every frame's
// charged work then passes on its timeline (the catch-up, with whatever timer interrupts and
// retraces fall in it). `x_today` is the 486's native time over today's for the same frames:
// the charging's price beyond the counting that both pay (goal: under 1.10).
//
// BM_show/NAME: the whole headless show in-process, no outputs, from power-on to its end, on
// that PC; `x_today` over today's run timed in the same iteration. A PC of the period draws
// fewer frames over the same show time, so its whole run costs less: the figure is the
// price of the catch-ups and of the retraces passed one by one, against fewer frames drawn.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/texts.h"
#include "frontends/headless/headless.h"
#include "pc/machine.h"
#include "render3d/render3d.h"
#include "runner/script/script.h"
#include "scenes/scenes.h"
#include "support/test_show.h"

namespace {

using namespace retrace;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A scene entered on a fresh machine and held in one state, as bench_scenes holds it: the
// title, the whiteout and the reveal's fade before the tables between S3 and S4 are built,
// the middle scenes and the finale after.
struct HeldScene {
    bool before_tables;
    std::function<void(Show&)> enter;
    std::function<void(Show&)> hold; // the state each round's frame is drawn from
    std::function<bool(Show&)> frame;
};

// A middle scene at its clock, with the line advance already taken so the held line stays.
std::function<void(Show&)> at_clock(int32_t clock) {
    return [clock](Show& s) {
        s.anim.scene_clock = clock;
        s.anim.anim_frame_a = 25;
        s.anim.anim_frame_b = 85;
        s.anim.fx_phase += 8;
        s.scene.line.done = true;
    };
}

void nothing(Show&) {}

std::vector<HeldScene> held_scenes() {
    return {
        // The title 100 ticks in: the strips half in, the names 204 x 12 pixels.
        {true, begin_title,
         [](Show& s) {
             s.anim.scene_clock = 800;
             s.anim.title_slide = 240;
             s.view.object_offset_x = 256 + 100 * 522;
             s.view.object_offset_y = 256 + 100 * 29;
         },
         frame_title},
        {true, begin_whiteout, [](Show& s) { s.anim.fade_step = 10; }, frame_whiteout},
        {true, begin_reveal, [](Show& s) { s.anim.s3_timer = 20; }, frame_reveal},
        {false, nothing, at_clock(2000), frame_s4},
        {false, begin_s5, at_clock(5000), frame_s5},
        {false, begin_s6, at_clock(7500), frame_s6},
        {false, begin_s7, at_clock(10000), frame_s7},
        {false, begin_s8, at_clock(12500), frame_s8},
        {false, begin_s9, at_clock(15000), frame_s9},
        {false, begin_s10, at_clock(18000), frame_s10},
        {false, begin_s12, at_clock(4000), frame_s12},
        {false,
         [](Show& s) {
             s.view.active_path_table = s.buffers.path_table_2;
             pulse_grid_uv(s);
             build_path_finale(s);
             s.view.draw_mode = 1;
             begin_finale(s);
             advance_text_ptr(s, 5 * static_cast<int32_t>(greeting_bytes));
         },
         at_clock(12000), frame_finale},
    };
}

// Every held scene on one machine, each in a Show of its own after the start-up's work.
struct Machine {
    explicit Machine(const pc::MachineProfile& profile) {
        for (const HeldScene& scene : held_scenes()) {
            pc::MachineConfig config;
            config.profile = &profile;
            shows.push_back(std::make_unique<testing::TestShow>(config, false));
            Show& s = shows.back()->s();
            start_up_steps(s, StartUpUntil::precomputation);
            s.pacer.music_plays = 0;
            if (!scene.before_tables) {
                precompute_before_s4(s);
                begin_s4(s);
            }
            scene.enter(s);
            text.push_back(s.anim.text_ptr);
            pc::catch_up_with_work(s.host);
        }
    }
    // One frame of every scene; false when a held state ended one.
    bool draw_round(const std::vector<HeldScene>& scenes) {
        for (size_t i = 0; i < scenes.size(); ++i) {
            Show& s = shows[i]->s();
            scenes[i].hold(s);
            s.anim.text_ptr = text[i];
            if (!scenes[i].frame(s)) return false;
            pc::catch_up_with_work(s.host);
        }
        return true;
    }
    std::vector<std::unique_ptr<testing::TestShow>> shows;
    std::vector<const uint8_t*> text;
};

void BM_frames(benchmark::State& state) {
    const std::vector<HeldScene> scenes = held_scenes();
    Machine today(pc::today_profile());
    Machine period(*pc::find_machine_profile("486dx2-66"));
    double today_seconds = 0, period_seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool today_on = today.draw_round(scenes);
        benchmark::ClobberMemory();
        const auto middle = Clock::now();
        const bool period_on = period.draw_round(scenes);
        benchmark::ClobberMemory();
        const double p = seconds_since(middle);
        if (!today_on || !period_on) {
            state.SkipWithError("a held state ends its scene");
            return;
        }
        today_seconds += std::chrono::duration<double>(middle - start).count();
        period_seconds += p;
        state.SetIterationTime(p);
    }
    state.counters["x_today"] = today_seconds > 0 ? period_seconds / today_seconds : 0;
    state.counters["frames"] = static_cast<double>(scenes.size());
}

int run_show(const pc::MachineProfile& profile) {
    frontends::RunOptions options;
    options.machine = pc::standard_machine();
    options.machine.profile = &profile;
    options.quiet = true;
    return frontends::run_headless(options);
}

void BM_show(benchmark::State& state, const char* name) {
    const pc::MachineProfile& profile = *pc::find_machine_profile(name);
    double today_seconds = 0, profile_seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const int today_code = run_show(pc::today_profile());
        const auto middle = Clock::now();
        const int code = run_show(profile);
        const double p = seconds_since(middle);
        if (today_code != 0 || code != 0) {
            state.SkipWithError("the show did not end well");
            return;
        }
        today_seconds += std::chrono::duration<double>(middle - start).count();
        profile_seconds += p;
        state.SetIterationTime(p);
    }
    state.counters["x_today"] = today_seconds > 0 ? profile_seconds / today_seconds : 0;
}

BENCHMARK(BM_frames)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_show, dx2_66, "486dx2-66")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_show, pentium_166, "pentium-166")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

BENCHMARK_MAIN();
