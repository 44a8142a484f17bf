// Start-up texture work, the tunnel tables, the tunnel renderers and the page blends.
//
// Each renderer and blend reports pixels per second and its time over the time of a bound
// measured in the same run, best of several rounds each (1.0 is as fast as the bound):
//   x_gather   a tunnel renderer against a gather loop: one texel read per pixel from the
//              same texture through the same table, nothing else. A memcpy is some 16 to 19
//              times faster than any gather here, so it bounds nothing a renderer can do.
//   x_traffic  a blend against a loop with the same traffic: two pages read, one written.
// The start-up work reports milliseconds per call (the goal for make_textures plus
// build_saturation_tables is under 25 ms on one core).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "fx2d/blend.h"
#include "fx2d/tunnel.h"
#include "runner/bytes.h"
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
            s.buffers.back_buffer[page_pixels + k] =
                (k / 320) % 3 == 0 ? 0 : s.buffers.texture_d[k & 0xFFFF];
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
        for (int i = 0; i < calls; ++i) {
            f();
            benchmark::ClobberMemory();
        }
        const double seconds = std::chrono::duration<double>(clock::now() - start).count() / calls;
        best = std::min(best, seconds);
    }
    return best;
}

// The bound of a tunnel renderer: `count` pixels, each the texel that the table entry at its
// position names. Out of line, so that it is the same loop whatever the call site knows.
__attribute__((noinline)) void gather_through_table(Pixel* out, const uint8_t* table, int count,
                                                    const Pixel* texture) {
    for (int k = 0; k < count; ++k) out[k] = texture[load_u16(table + 2 * k)];
}

// The bound of a blend: each pixel of the visible page from itself and the layer's pixel.
__attribute__((noinline)) void same_traffic(Pixel* visible, const Pixel* layer) {
    for (int k = 0; k < page_pixels; ++k) visible[k] = static_cast<Pixel>(visible[k] | layer[k]);
}

template <typename F, typename Bound>
void run_pixels(benchmark::State& state, F&& f, int pixels, const char* counter, Bound&& bound) {
    for (auto _ : state) {
        f();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * pixels);
    const double bound_seconds = best_seconds_per_call(bound);
    state.counters[counter] = best_seconds_per_call(f) / bound_seconds;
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
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 65536 *
                            s.random.blur_passes);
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
    run_pixels(
        state, [&] { render_tunnel_image_2(s); }, 65536, "x_gather",
        [&] {
            gather_through_table(b.tunnel_frame + 65536, b.tunnel_table_256, 65536, b.texture_c);
        });
}
BENCHMARK(BM_render_tunnel_image_2);

// Two texel reads a pixel of the table, one from each texture.
void BM_render_tunnel_images(benchmark::State& state) {
    Show& s = prepared_show().s();
    s.anim.fx_phase = 77;
    Buffers& b = s.buffers;
    run_pixels(
        state, [&] { render_tunnel_images(s); }, 131072, "x_gather",
        [&] {
            gather_through_table(b.tunnel_frame, b.tunnel_table_256, 65536, b.texture_a);
            gather_through_table(b.tunnel_frame + 65536, b.tunnel_table_256, 65536, b.texture_c);
        });
}
BENCHMARK(BM_render_tunnel_images);

void BM_render_tunnel_window(benchmark::State& state) {
    Show& s = prepared_show().s();
    s.anim.fx_phase = 77;
    Buffers& b = s.buffers;
    // 128 rows of 128 pixels, from table columns 24..151, into rows 256 pixels apart.
    run_pixels(
        state, [&] { render_tunnel_window(s); }, 128 * 128, "x_gather",
        [&] {
            for (int row = 0; row < 128; ++row)
                gather_through_table(b.tunnel_frame + row * 256,
                                     b.tunnel_table_256 + 2 * (row * 256 + 24), 128, b.texture_d);
        });
}
BENCHMARK(BM_render_tunnel_window);

void BM_render_tunnel_screen(benchmark::State& state) {
    Show& s = prepared_show().s();
    s.anim.fx_phase = 77;
    Buffers& b = s.buffers;
    run_pixels(
        state, [&] { render_tunnel_screen(s); }, page_pixels, "x_gather",
        [&] { gather_through_table(b.back_buffer, b.tunnel_table_320, page_pixels, b.texture_a); });
}
BENCHMARK(BM_render_tunnel_screen);

// A blend writes one page; the pages keep their content from one call to the next, so after
// the first calls most channels sit at their clamp, which costs the same as any other sum.
void BM_blend_pages(benchmark::State& state) {
    Show& s = prepared_show().s();
    Buffers& b = s.buffers;
    run_pixels(
        state, [&] { blend_pages(s); }, page_pixels, "x_traffic",
        [&] { same_traffic(b.back_buffer, b.back_buffer + page_pixels); });
}
BENCHMARK(BM_blend_pages);

void BM_blend_pages_masked(benchmark::State& state) {
    Show& s = prepared_show().s();
    Buffers& b = s.buffers;
    run_pixels(
        state, [&] { blend_pages_masked(s); }, page_pixels, "x_traffic",
        [&] { same_traffic(b.back_buffer, b.back_buffer + page_pixels); });
}
BENCHMARK(BM_blend_pages_masked);

// The per-pixel table sum, one page of it, to compare with the page loops above.
void BM_add_pixels_saturated_page(benchmark::State& state) {
    Show& s = prepared_show().s();
    auto page_of_sums = [&] {
        Pixel* visible = s.buffers.back_buffer;
        const Pixel* layer = visible + page_pixels;
        for (int k = page_pixels - 1; k >= 0; --k)
            visible[k] = add_pixels_saturated(s, visible[k], layer[k]);
    };
    run_pixels(state, page_of_sums, page_pixels, "x_traffic",
               [&] { same_traffic(s.buffers.back_buffer, s.buffers.back_buffer + page_pixels); });
}
BENCHMARK(BM_add_pixels_saturated_page);

} // namespace
} // namespace retrace

BENCHMARK_MAIN();
