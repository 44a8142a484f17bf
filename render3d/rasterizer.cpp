// The affine texture-mapping triangle rasterizer.
//
// Corners: x in 24.8 columns, y whole rows, u and v in 8.8 texels. The corners are sorted by
// row and the triangle is walked in two halves split at the middle corner: side a follows the
// short edges (corner 0 to 1, then 1 to 2), side b the long edge (0 to 2). One pair of
// per-pixel texel steps (span_du, span_dv) serves the whole triangle. Rows y0 (or 0) up to
// y2 - 1 are drawn, never row y2. Every step is 32-bit wrap-around arithmetic, so corners
// anywhere in the int32 range are accepted; rows are bounded by the page in the loops and
// columns by the span writers.
//
// Most triangles of a frame are small (a room of grid meshes: some 3000 triangles of a few
// pixels a row), so the cost is in the setup of each row rather than in its pixels. The row
// walk keeps the sides in locals and reads the page, the texture and the steps once per
// triangle; the public span writers are the same code for one row.
#include <utility>

#include "render3d/detail/texel_run.h"
#include "render3d/render3d.h"
#include "runner/int32.h"

namespace retrace {

namespace {

constexpr int32_t right_edge_x = 320 * 256; // 81920, still inside

bool outside_columns(const TriangleVertex& c) {
    return c.x < 0 || c.x > right_edge_x;
}

EdgeStep edge_step(const TriangleVertex& from, const TriangleVertex& to) {
    const int32_t dy = wrap_sub(to.y, from.y);
    if (dy == 0) return {};
    return {div_trunc(wrap_sub(to.x, from.x), dy), div_trunc(wrap_sub(to.u, from.u), dy),
            div_trunc(wrap_sub(to.v, from.v), dy)};
}

// Value of an edge at row 0 when the edge starts on row `y` above the page: start - y x step.
int32_t at_row_zero(int32_t start, int32_t y, int32_t step) {
    return wrap_sub(start, wrap_mul(y, step));
}

// What every span of one triangle shares.
struct SpanTarget {
    Pixel* page = nullptr;
    const Pixel* texture = nullptr;
    int32_t du = 0;
    int32_t dv = 0;
};

SpanTarget span_target(const Show& s) {
    return {s.buffers.back_buffer, s.view.current_texture, s.raster.span_du, s.raster.span_dv};
}

// One row's span from its left end: x of both ends in 24.8, u and v at the left end.
struct Span {
    int32_t left, right, u, v;
};
inline Span left_end(const SpanSides& sides) {
    if (sides.xa <= sides.xb) return {sides.xa, sides.xb, sides.ua, sides.va};
    return {sides.xb, sides.xa, sides.ub, sides.vb};
}

inline void write_texels(const SpanTarget& t, Pixel* row_pixels, int32_t start, int32_t count,
                         int32_t u, int32_t v) {
    detail::write_texel_run(row_pixels + start, count, t.texture, static_cast<uint32_t>(u),
                            static_cast<uint32_t>(v), static_cast<uint32_t>(t.du),
                            static_cast<uint32_t>(t.dv));
}

// The span writers return the pixels they wrote.
int32_t span_clipped(const SpanTarget& t, Pixel* row_pixels, Span span) {
    int32_t start = asr(span.left, 8);
    int32_t end = asr(span.right, 8);
    if (start < 0) {
        // Skip the invisible left part in one step; start >= -2^23, so -start cannot wrap.
        span.u = wrap_add(span.u, wrap_mul(t.du, -start));
        span.v = wrap_add(span.v, wrap_mul(t.dv, -start));
        start = 0;
    }
    if (start >= 320 || end < 0) return 0;
    if (end > 320) end = 320;
    const int32_t count = end - start > 1 ? end - start : 1;
    write_texels(t, row_pixels, start, count, span.u, span.v);
    return count;
}

inline int32_t span_fast(const SpanTarget& t, Pixel* row_pixels, const Span& span) {
    const int32_t start = asr(span.left, 8);
    const int32_t end = asr(span.right, 8);
    // With every corner within 0..81920 the edges stay within them too, unless the corners'
    // rows lie so far apart that their differences wrap; such a span takes the clipping path
    // so that no column outside the page is ever written.
    if (start < 0 || end > 320) return span_clipped(t, row_pixels, span);
    if (start >= 320) return 0; // a corner exactly on x = 81920
    const int32_t count = end - start > 1 ? end - start : 1;
    write_texels(t, row_pixels, start, count, span.u, span.v);
    return count;
}

enum class Columns : uint8_t { inside, clipped };

template <Columns columns>
void walk_rows(const SpanTarget& t, int32_t row, int32_t end, SpanSides& sides, const EdgeStep& a,
               const EdgeStep& b, TriangleWork& work) {
    if (end > 240) end = 240;
    if (row >= end) return;
    SpanSides at = sides;
    Pixel* row_pixels = t.page + row * page_width;
    work.rows += static_cast<uint32_t>(end - row);
    int32_t pixels = 0;
    for (; row < end; ++row, row_pixels += page_width) {
        if constexpr (columns == Columns::clipped)
            pixels += span_clipped(t, row_pixels, left_end(at));
        else
            pixels += span_fast(t, row_pixels, left_end(at));
        at.xa = wrap_add(at.xa, a.dx);
        at.ua = wrap_add(at.ua, a.du);
        at.va = wrap_add(at.va, a.dv);
        at.xb = wrap_add(at.xb, b.dx);
        at.ub = wrap_add(at.ub, b.du);
        at.vb = wrap_add(at.vb, b.dv);
    }
    sides = at;
    work.pixels += static_cast<uint32_t>(pixels);
}

template <Columns columns>
void walk_halves(const SpanTarget& t, int32_t row, bool upper_half, SpanSides& sides,
                 const TriangleVertex& c1, const TriangleVertex& c2, const EdgeStep& edge_a,
                 const EdgeStep& edge_b, const EdgeStep& edge_long, TriangleWork& work) {
    if (upper_half) {
        walk_rows<columns>(t, row, c1.y, sides, edge_a, edge_long, work);
        row = c1.y;
        sides.xa = c1.x;
        sides.ua = c1.u;
        sides.va = c1.v;
    }
    if (row >= 241) return;
    walk_rows<columns>(t, row, c2.y, sides, edge_b, edge_long, work);
}

} // namespace

void draw_span_fast(Show& s, int32_t row, const SpanSides& sides) {
    const SpanTarget t = span_target(s);
    const int32_t pixels = span_fast(t, t.page + row * page_width, left_end(sides));
    charge_triangle_work(s, {0, 1, static_cast<uint32_t>(pixels)});
}

void draw_span_clipped(Show& s, int32_t row, const SpanSides& sides) {
    const SpanTarget t = span_target(s);
    const int32_t pixels = span_clipped(t, t.page + row * page_width, left_end(sides));
    charge_triangle_work(s, {0, 1, static_cast<uint32_t>(pixels)});
}

void charge_triangle_work(Show& s, const TriangleWork& work) {
    host_charge(s.host, WorkKind::triangle, work.triangles);
    host_charge(s.host, WorkKind::span_row, work.rows);
    host_charge(s.host, WorkKind::span_pixel, work.pixels);
}

void compute_texture_gradients(Show& s, const TriangleVertex& c0, const TriangleVertex& c1,
                               const EdgeStep& long_edge) {
    const int32_t h = wrap_sub(c1.y, c0.y);
    // Signed width in 24.8 from corner 1 to the long edge on corner 1's row, the widest row.
    const int32_t w = wrap_sub(wrap_add(c0.x, wrap_mul(long_edge.dx, h)), c1.x);
    if (w == 0) return; // keep the previous triangle's gradients
    const int32_t du_across = wrap_sub(wrap_add(wrap_mul(long_edge.du, h), c0.u), c1.u);
    const int32_t dv_across = wrap_sub(wrap_add(wrap_mul(long_edge.dv, h), c0.v), c1.v);
    s.raster.span_du = div_trunc(wrap_shl(du_across, 8), w);
    s.raster.span_dv = div_trunc(wrap_shl(dv_across, 8), w);
}

void draw_textured_triangle(Show& s, TriangleVertex c0, TriangleVertex c1, TriangleVertex c2) {
    TriangleWork work;
    fill_triangle(s, c0, c1, c2, work);
    charge_triangle_work(s, work);
}

void fill_triangle(Show& s, TriangleVertex c0, TriangleVertex c1, TriangleVertex c2,
                   TriangleWork& work) {
    const int outside = outside_columns(c0) + outside_columns(c1) + outside_columns(c2);
    if (outside == 3) return; // even when the triangle would cross the page
    const bool clipped = outside != 0;

    // Equal rows are swapped too; afterwards y0 <= y1 <= y2.
    if (!(c2.y > c0.y)) std::swap(c0, c2);
    if (!(c2.y > c1.y)) std::swap(c1, c2);
    if (!(c1.y > c0.y)) std::swap(c0, c1);

    if (c0.y > 239 || c2.y <= 0) return;

    const EdgeStep edge_a = edge_step(c0, c1);
    const EdgeStep edge_long = edge_step(c0, c2);
    const EdgeStep edge_b = edge_step(c1, c2);

    SpanSides sides{c0.x, c0.u, c0.v, c0.x, c0.u, c0.v};
    int32_t row = c0.y;
    bool upper_half = true;
    if (c0.y < 0) {
        const int32_t y = c0.y;
        sides.xb = at_row_zero(c0.x, y, edge_long.dx);
        sides.ub = at_row_zero(c0.u, y, edge_long.du);
        sides.vb = at_row_zero(c0.v, y, edge_long.dv);
        if (c1.y >= 0) {
            sides.xa = at_row_zero(c0.x, y, edge_a.dx);
            sides.ua = at_row_zero(c0.u, y, edge_a.du);
            sides.va = at_row_zero(c0.v, y, edge_a.dv);
        } else {
            // The upper half lies wholly above the page: side a starts on the second edge.
            sides.xa = at_row_zero(c1.x, c1.y, edge_b.dx);
            sides.ua = at_row_zero(c1.u, c1.y, edge_b.du);
            sides.va = at_row_zero(c1.v, c1.y, edge_b.dv);
            upper_half = false;
        }
        row = 0;
    }

    compute_texture_gradients(s, c0, c1, edge_long);
    ++work.triangles;

    const SpanTarget target = span_target(s);
    if (clipped)
        walk_halves<Columns::clipped>(target, row, upper_half, sides, c1, c2, edge_a, edge_b,
                                      edge_long, work);
    else
        walk_halves<Columns::inside>(target, row, upper_half, sides, c1, c2, edge_a, edge_b,
                                     edge_long, work);
}

} // namespace retrace
