// One frame's drawing of each scene from S4 on, without pacing or presenting, beside a page
// of gathers timed in the same run: 76800 pixels, each one texel read from texture_a through
// the screen tunnel's table, nothing else. Counters: `fps` the frames drawn per second,
// `x_gather` a frame's time over the gather's, which reads as the number of pages of texel
// reads a frame is worth (S6 does about four: both tunnel images, the screen tunnel and a
// page of cube, then a blend). A memcpy is some 16 to 19 times faster than any gather here,
// so it bounds nothing a scene can do. Each scene is held at a clock in its middle, with the
// disc animations at a middle frame, so every frame draws the same amount; only the tunnel
// phase moves on.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <vector>

#include "data/texts.h"
#include "render3d/render3d.h"
#include "runner/bytes.h"
#include "runner/script/script.h"
#include "scenes/scenes.h"
#include "support/test_show.h"

namespace {

using namespace retrace;
using Clock = std::chrono::steady_clock;

// The bound: out of line, so that it is the same loop whatever the call site knows.
__attribute__((noinline)) void gather_page(Pixel* out, const uint8_t* table, const Pixel* texture) {
    for (int k = 0; k < page_pixels; ++k) out[k] = texture[load_u16(table + 2 * k)];
}

struct Held {
    int32_t scene_clock = 0;
    int32_t anim_frame_a = 25;
    int32_t anim_frame_b = 85;
    const uint8_t* text_ptr = nullptr;
};

void hold(Show& s, const Held& h) {
    s.anim.scene_clock = h.scene_clock;
    s.anim.anim_frame_a = h.anim_frame_a;
    s.anim.anim_frame_b = h.anim_frame_b;
    s.anim.text_ptr = h.text_ptr;
    s.anim.fx_phase += 8;
}

// `enter` puts the show in the scene's state; `frame` draws one frame and says whether the
// scene would go on.
void run(benchmark::State& state, const std::function<void(Show&)>& enter, int32_t clock,
         const std::function<bool(Show&)>& frame) {
    testing::TestShow t{{}, false};
    Show& s = t.s();
    start_up_steps(s, StartUpUntil::precomputation);
    s.pacer.music_plays = 0;
    precompute_before_s4(s);
    begin_s4(s);
    enter(s);
    Held held;
    held.scene_clock = clock;
    held.text_ptr = s.anim.text_ptr;

    std::vector<Pixel> gathered(page_pixels);
    double frame_seconds = 0;
    double gather_seconds = 0;
    for (auto _ : state) {
        hold(s, held);
        const auto start = Clock::now();
        const bool went_on = frame(s);
        benchmark::ClobberMemory();
        const auto middle = Clock::now();
        gather_page(gathered.data(), s.buffers.tunnel_table_320, s.buffers.texture_a);
        benchmark::ClobberMemory();
        const auto end = Clock::now();
        if (!went_on) {
            state.SkipWithError("the held clock ends the scene");
            return;
        }
        const double f = std::chrono::duration<double>(middle - start).count();
        frame_seconds += f;
        gather_seconds += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(f);
    }
    state.counters["fps"] =
        frame_seconds > 0 ? static_cast<double>(state.iterations()) / frame_seconds : 0;
    state.counters["x_gather"] = gather_seconds > 0 ? frame_seconds / gather_seconds : 0;
}

// A frame routine with the line advance already taken, so the held text line stays.
std::function<bool(Show&)> middle_frame(FrameRoutine frame) {
    return [frame](Show& s) {
        s.scene.line.done = true;
        return frame(s);
    };
}

void nothing(Show&) {}

void BM_s4(benchmark::State& state) {
    run(state, nothing, 2000, middle_frame(frame_s4));
}
void BM_s5(benchmark::State& state) {
    run(state, begin_s5, 5000, middle_frame(frame_s5));
}
void BM_s6(benchmark::State& state) {
    run(state, begin_s6, 7500, middle_frame(frame_s6));
}
void BM_s7(benchmark::State& state) {
    run(state, begin_s7, 10000, middle_frame(frame_s7));
}
void BM_s8(benchmark::State& state) {
    run(state, begin_s8, 12500, middle_frame(frame_s8));
}
void BM_s9(benchmark::State& state) {
    run(
        state,
        [](Show& s) {
            begin_s9(s);
            s.anim.shape_param_a = 5400;
            s.anim.shape_param_b = 6540;
        },
        15000, middle_frame(frame_s9));
}
void BM_s10(benchmark::State& state) {
    run(state, begin_s10, 18000, middle_frame(frame_s10));
}
void BM_s11_ring(benchmark::State& state) {
    run(
        state,
        [](Show& s) {
            begin_s10(s);
            begin_s11(s);
        },
        20200, frame_s11_ring);
}
void BM_s11_torus(benchmark::State& state) {
    run(
        state,
        [](Show& s) {
            begin_s10(s);
            begin_s11(s);
            begin_s11_torus(s);
        },
        500, frame_s11_torus);
}
void BM_s12(benchmark::State& state) {
    run(state, begin_s12, 4000, middle_frame(frame_s12));
}
void BM_finale(benchmark::State& state) {
    run(
        state,
        [](Show& s) {
            s.view.active_path_table = s.buffers.path_table_2;
            pulse_grid_uv(s);
            build_path_finale(s);
            s.view.draw_mode = 1;
            begin_finale(s);
            advance_text_ptr(s, 5 * static_cast<int32_t>(greeting_bytes));
        },
        12000, frame_finale);
}

BENCHMARK(BM_s4)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_s5)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_s6)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_s7)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_s8)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_s9)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_s10)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_s11_ring)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_s11_torus)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_s12)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_finale)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
