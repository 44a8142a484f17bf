// The renderer's costs: the precomputation before the fourth scene (span animation, circle
// path, torus, grid objects, main path: goal under 20 ms on one core), the rasterizer's fill
// rate on large triangles and a whole room drawn from inside, and the transform in vertices
// per second.
//
// The fills report `x_gather`, their time over the time of a gather loop measured in the same
// run: one texel read per pixel from the same texture through u and v stepping as the
// rasterizer's do, 320 pixels a row, nothing else. A memcpy is some 16 to 19 times faster than
// any gather here, so it bounds nothing a rasterizer can do.
#include <benchmark/benchmark.h>

#include <chrono>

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

// `rows` rows of 320 pixels, pixel n of a row the texel at (v & FF00h) | (u >> 8 & FFh) with
// u and v stepping by du and dv after every pixel, each row starting a texel further down.
// Out of line, so that it is the same loop whatever the call site knows.
__attribute__((noinline)) void
gather_through_coordinates(Pixel* page, int rows, const Pixel* texture, uint32_t du, uint32_t dv) {
    for (int row = 0; row < rows; ++row) {
        uint32_t u = 0;
        auto v = static_cast<uint32_t>(row) * 256u;
        Pixel* out = page + row * page_width;
        for (int column = 0; column < page_width; ++column) {
            out[column] = texture[(v & 0xFF00u) | ((u >> 8) & 0xFFu)];
            u += du;
            v += dv;
        }
    }
}

template <typename F> double seconds_of(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Mean seconds of a page of gathers, timed after the benchmark's own loop (between its
// iterations it would push the texture and the page out of the caches the next draw finds
// them in).
double gather_seconds(Pixel* page, const Pixel* texture, uint32_t du, uint32_t dv) {
    constexpr int rounds = 400;
    return seconds_of([&] {
               for (int n = 0; n < rounds; ++n) {
                   gather_through_coordinates(page, page_height, texture, du, dv);
                   benchmark::ClobberMemory();
               }
           }) /
           rounds;
}

// Two triangles that cover the page, with a texture stepping about one texel a pixel in a
// slanted direction (so rows do not reuse one texture row), beside a page of gathers with the
// same steps.
void BM_fill_large_triangles(benchmark::State& state) {
    Show& s = shared_show().s();
    s.view.current_texture = s.buffers.texture_a;
    const TriangleVertex a{0, 0, 0, 0}, b{81920, 0, 80000, 20000}, c{0, 240, -15000, 60000};
    const TriangleVertex d{81920, 240, 65000, 80000};

    double fill_seconds = 0;
    for (auto _ : state) {
        const double seconds = seconds_of([&] {
            draw_textured_triangle(s, a, b, c);
            draw_textured_triangle(s, b, d, c);
        });
        fill_seconds += seconds;
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * page_pixels);
    const double fill = fill_seconds / static_cast<double>(state.iterations());
    state.counters["x_gather"] = fill / gather_seconds(s.buffers.back_buffer, s.buffers.texture_a,
                                                       static_cast<uint32_t>(s.raster.span_du),
                                                       static_cast<uint32_t>(s.raster.span_dv));
}
BENCHMARK(BM_fill_large_triangles)->UseManualTime();

void BM_transform_and_project(benchmark::State& state) {
    Show& s = shared_show().s();
    s.view.path_time = 400;
    for (auto _ : state) {
        transform_and_project(s, s.buffers.object_store_2, torus_vertex_count,
                              s.buffers.projected_vertices);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * torus_vertex_count);
}
BENCHMARK(BM_transform_and_project);

// Some 3000 small triangles that together cover the page about once, beside a page of
// gathers from the same texture.
void BM_draw_large_cube_inside(benchmark::State& state) {
    Show& s = shared_show().s();
    s.view.current_texture = s.buffers.texture_b;
    double draw_seconds = 0;
    int64_t frame = 0;
    for (auto _ : state) {
        s.view.path_time = static_cast<int32_t>(frame++ % 2000) * 20;
        const double seconds = seconds_of([&] { draw_large_cube(s); });
        draw_seconds += seconds;
        state.SetIterationTime(seconds);
    }
    const double draw = draw_seconds / static_cast<double>(state.iterations());
    state.counters["x_gather"] =
        draw / gather_seconds(s.buffers.back_buffer, s.buffers.texture_b, 256, 64);
}
BENCHMARK(BM_draw_large_cube_inside)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace retrace

BENCHMARK_MAIN();
