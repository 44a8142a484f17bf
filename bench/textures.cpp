// Start-up texture work, the tunnel tables, the tunnel renderers and the page blends.
//
// The renderers and blends report pixels per second and `memcpy_ratio`: their rate divided
// by the rate of a memcpy of the bytes they write, both measured here in the same run (the
// goal is at least 0.3). The start-up work reports milliseconds per call (the goal for
// make_textures plus build_saturation_tables is under 25 ms on one core).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "fx2d/blend.h"
#include "fx2d/tunnel.h"
#include "support/test_show.h"
#include "texgen/texgen.h"

namespace retrace {
namespace {

// One Show with textures and tables ready, shared by the benchmarks.
testing::TestShow& prepared_show() {
    static testing::TestShow* t = [] {
        auto* show = new testing::TestShow();
        Show& s = show->s();
        make_textures(s);
        build_saturation_tables(s);
        build_tunnel_tables(s);
        // Pages with picture content: the second page a sparse layer as the scenes draw it.
        for (int k = 0; k < page_pixels; ++k) {
            s.buffers.back_buffer[k] = s.buffers.texture_c[k & 0xFFFF];
            s.buffers.back_buffer[page_pixels + k] = (k / 320) % 3 == 0 ? 0 : s.buffers.texture_d[k & 0xFFFF];
        }
        return show;
    }();
    return *t;
}

template <typename F> double best_seconds_per_call(F&& f) {
    using clock = std::chrono::steady_clock;
    double best = 1e9;
    for (int repeat = 0; repeat < 15; ++repeat) {
        constexpr int calls = 40;
        const auto start = clock::now();
        for (int i = 0; i < calls; ++i) f();
        const double seconds = std::chrono::duration<double>(clock::now() - start).count() / calls;
        best = std::min(best, seconds);
    }
    return best;
}

// The rate of `f` over the rate of a memcpy of `bytes` bytes into the same destination, best
// of several rounds each. The copy is timed from two sources, the buffer given and one at a
// different offset within its page, and the faster one is the bound, so that a copy slowed by
// an unlucky address pairing never flatters the ratio.
template <typename F> double ratio_to_memcpy(F&& f, void* destination, const void* source, size_t bytes) {
    std::vector<uint8_t> scratch(bytes + 4096, 0x5A);
    const uint8_t* shifted = scratch.data() + 64 + (4096 - reinterpret_cast<uintptr_t>(scratch.data()) % 4096);
    double copy = 1e9;
    for (const void* from : {source, static_cast<const void*>(shifted)}) {
        copy = std::min(copy, best_seconds_per_call([&] {
                            std::memcpy(destination, from, bytes);
                            benchmark::ClobberMemory();
                        }));
    }
    const double work = best_seconds_per_call([&] {
        f();
        benchmark::ClobberMemory();
    });
    return copy / work;
}

template <typename F>
void run_pixels(benchmark::State& state, F&& f, int pixels, void* destination, const void* source, size_t bytes) {
    for (auto _ : state) {
        f();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * pixels);
    state.counters["memcpy_ratio"] = ratio_to_memcpy(f, destination, source, bytes);
}

void BM_make_textures(benchmark::State& state) {
    Show& s = prepared_show().s();
    for (auto _ : state) {
        s.random.random_seed = 44085;
        make_textures(s);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_make_textures)->Unit(benchmark::kMillisecond);

void BM_build_saturation_tables(benchmark::State& state) {
    Show& s = prepared_show().s();
    for (auto _ : state) {
        build_saturation_tables(s);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_build_saturation_tables)->Unit(benchmark::kMillisecond);

// The start-up precomputation as the runner does it, measured as one.
void BM_textures_and_saturation_tables(benchmark::State& state) {
    Show& s = prepared_show().s();
    for (auto _ : state) {
        s.random.random_seed = 44085;
        make_textures(s);
        build_saturation_tables(s);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_textures_and_saturation_tables)->Unit(benchmark::kMillisecond);

// The parts of make_textures, to see where its time goes.
void BM_make_fractal_texture(benchmark::State& state) {
    Show& s = prepared_show().s();
    for (auto _ : state) {
        s.random.random_seed = 44085;
        make_fractal_texture(s, s.buffers.texture_work);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_make_fractal_texture)->Unit(benchmark::kMillisecond);

void BM_blur_texture(benchmark::State& state) {
    Show& s = prepared_show().s();
    std::memcpy(s.buffers.texture_work, s.buffers.texture_b, 131072);
    for (auto _ : state) {
        blur_texture(s, s.buffers.texture_work);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 65536 * s.random.blur_passes);
}
BENCHMARK(BM_blur_texture)->Unit(benchmark::kMicrosecond);

void BM_blur_pass_reference(benchmark::State& state) {
    Show& s = prepared_show().s();
    std::memcpy(s.buffers.texture_work, s.buffers.texture_b, 131072);
    for (auto _ : state) {
        blur_margins(s, s.buffers.texture_work);
        blur_pass_reference(s, s.buffers.texture_work);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_blur_pass_reference)->Unit(benchmark::kMicrosecond);

void BM_build_tunnel_tables(benchmark::State& state) {
    Show& s = prepared_show().s();
    for (auto _ : state) {
        build_tunnel_tables(s);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_build_tunnel_tables)->Unit(benchmark::kMillisecond);

void BM_render_tunnel_image_2(benchmark::State& state) {
    Show& s = prepared_show().s();
    s.anim.fx_phase = 77;
    Buffers& b = s.buffers;
    run_pixels(state, [&] { render_tunnel_image_2(s); }, 65536, b.tunnel_frame + 65536, b.texture_c, 131072);
}
BENCHMARK(BM_render_tunnel_image_2);

void BM_render_tunnel_images(benchmark::State& state) {
    Show& s = prepared_show().s();
    s.anim.fx_phase = 77;
    Buffers& b = s.buffers;
    run_pixels(state, [&] { render_tunnel_images(s); }, 131072, b.tunnel_frame, b.span_animation, 262144);
}
BENCHMARK(BM_render_tunnel_images);

void BM_render_tunnel_window(benchmark::State& state) {
    Show& s = prepared_show().s();
    s.anim.fx_phase = 77;
    Buffers& b = s.buffers;
    // The window writes 128 rows of 256 bytes with a stride of 512; the bound copies 32 KiB.
    run_pixels(state, [&] { render_tunnel_window(s); }, 128 * 128, b.tunnel_frame, b.texture_d, 128 * 128 * 2);
}
BENCHMARK(BM_render_tunnel_window);

void BM_render_tunnel_screen(benchmark::State& state) {
    Show& s = prepared_show().s();
    s.anim.fx_phase = 77;
    Buffers& b = s.buffers;
    run_pixels(state, [&] { render_tunnel_screen(s); }, page_pixels, b.back_buffer, b.saved_frame, page_bytes);
}
BENCHMARK(BM_render_tunnel_screen);

// A blend writes one page; the pages keep their content from one call to the next, so after
// the first calls most channels sit at their clamp, which costs the same as any other sum.
void BM_blend_pages(benchmark::State& state) {
    Show& s = prepared_show().s();
    Buffers& b = s.buffers;
    run_pixels(state, [&] { blend_pages(s); }, page_pixels, b.back_buffer, b.saved_frame, page_bytes);
}
BENCHMARK(BM_blend_pages);

void BM_blend_pages_masked(benchmark::State& state) {
    Show& s = prepared_show().s();
    Buffers& b = s.buffers;
    run_pixels(state, [&] { blend_pages_masked(s); }, page_pixels, b.back_buffer, b.saved_frame, page_bytes);
}
BENCHMARK(BM_blend_pages_masked);

// The per-pixel table sum, one page of it, to compare with the page loops above.
void BM_add_pixels_saturated_page(benchmark::State& state) {
    Show& s = prepared_show().s();
    auto page_of_sums = [&] {
        Pixel* visible = s.buffers.back_buffer;
        const Pixel* layer = visible + page_pixels;
        for (int k = page_pixels - 1; k >= 0; --k) visible[k] = add_pixels_saturated(s, visible[k], layer[k]);
    };
    run_pixels(state, page_of_sums, page_pixels, s.buffers.back_buffer, s.buffers.saved_frame, page_bytes);
}
BENCHMARK(BM_add_pixels_saturated_page);

} // namespace
} // namespace retrace

BENCHMARK_MAIN();
