// The renderer's costs: the precomputation before the fourth scene (span animation, circle
// path, torus, grid objects, main path: goal under 20 ms on one core), the rasterizer's fill
// rate on large triangles beside a memcpy of the same bytes (goal: at least a quarter of it),
// the transform in vertices per second and a whole room drawn from inside.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "fx2d/spans.h"
#include "render3d/render3d.h"
#include "support/test_show.h"
#include "texgen/texgen.h"

namespace retrace {
namespace {

testing::TestShow& shared_show() {
    static testing::TestShow t;
    static bool ready = false;
    if (!ready) {
        Show& s = t.s();
        make_textures(s);
        s.view.active_path_table = s.buffers.path_table;
        s.anim.shape_param_a = 18000;
        s.anim.shape_param_b = 12000;
        s.anim.shape_param_c = 10000;
        build_torus(s);
        build_grid_objects(s);
        build_path_main(s);
        s.view.depth_shift = 15;
        s.view.draw_mode = 8789;
        ready = true;
    }
    return t;
}

void BM_build_span_animation(benchmark::State& state) {
    Show& s = shared_show().s();
    for (auto _ : state) {
        build_span_animation(s);
        benchmark::DoNotOptimize(s.buffers.span_animation[4]);
    }
}
BENCHMARK(BM_build_span_animation)->Unit(benchmark::kMillisecond);

// What the runner computes between the third and the fourth scene, the tunnel tables aside.
void BM_precompute_before_s4(benchmark::State& state) {
    Show& s = shared_show().s();
    for (auto _ : state) {
        build_span_animation(s);
        build_path_circle(s);
        s.anim.shape_param_a = 18000;
        s.anim.shape_param_b = 12000;
        s.anim.shape_param_c = 10000;
        build_torus(s);
        build_grid_objects(s);
        build_path_main(s);
        benchmark::DoNotOptimize(s.buffers.path_table[100]);
    }
}
BENCHMARK(BM_precompute_before_s4)->Unit(benchmark::kMillisecond);

void BM_memcpy_page(benchmark::State& state) {
    std::vector<Pixel> from(page_pixels, 0x1234), to(page_pixels);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), page_bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * page_bytes);
}
BENCHMARK(BM_memcpy_page);

// Two triangles that cover the page, with a texture stepping about one texel a pixel in a
// slanted direction (so rows do not reuse one texture row). The counter fill_vs_memcpy is
// the fill rate divided by the rate of a memcpy of the same 153600 bytes timed alongside.
void BM_fill_large_triangles(benchmark::State& state) {
    Show& s = shared_show().s();
    s.view.current_texture = s.buffers.texture_a;
    const TriangleVertex a{0, 0, 0, 0}, b{81920, 0, 80000, 20000}, c{0, 240, -15000, 60000};
    const TriangleVertex d{81920, 240, 65000, 80000};
    std::vector<Pixel> from(page_pixels, 0x1234), to(page_pixels);

    double fill_seconds = 0, copy_seconds = 0;
    int64_t rounds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        draw_textured_triangle(s, a, b, c);
        draw_textured_triangle(s, b, d, c);
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        std::memcpy(to.data(), from.data(), page_bytes);
        benchmark::ClobberMemory();
        const auto t2 = std::chrono::steady_clock::now();
        fill_seconds += std::chrono::duration<double>(t1 - t0).count();
        copy_seconds += std::chrono::duration<double>(t2 - t1).count();
        ++rounds;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * page_bytes);
    state.counters["fill_vs_memcpy"] = copy_seconds / fill_seconds;
    state.counters["fill_GBps"] = double(rounds) * page_bytes / fill_seconds / 1e9;
    state.counters["memcpy_GBps"] = double(rounds) * page_bytes / copy_seconds / 1e9;
}
BENCHMARK(BM_fill_large_triangles);

void BM_transform_and_project(benchmark::State& state) {
    Show& s = shared_show().s();
    s.view.path_time = 400;
    for (auto _ : state) {
        transform_and_project(s, s.buffers.object_store_2, torus_vertex_count, s.buffers.projected_vertices);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * torus_vertex_count);
}
BENCHMARK(BM_transform_and_project);

void BM_draw_large_cube_inside(benchmark::State& state) {
    Show& s = shared_show().s();
    s.view.current_texture = s.buffers.texture_b;
    for (auto _ : state) {
        state.PauseTiming();
        s.view.path_time = static_cast<int32_t>(state.iterations() % 2000) * 20;
        state.ResumeTiming();
        draw_large_cube(s);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_draw_large_cube_inside)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace retrace

BENCHMARK_MAIN();
