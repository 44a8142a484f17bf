// The triangle rasterizer on a page set one row into its allocation, as the show has it from
// the fourth scene on, so that a stray write in front of or behind the page is seen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "render3d/render3d.h"
#include "support/test_show.h"

namespace retrace {
namespace {

constexpr Pixel sentinel = 0xBEEF;
constexpr int allocation_pixels = 307844 / 2;

// Corner with x and y in whole pixels and u, v in 8.8 texels.
TriangleVertex at(int32_t x, int32_t y, int32_t u = 0, int32_t v = 0) {
    return {x * 256, y, u, v};
}

struct RasterFixture {
    testing::TestShow t;
    Show& s = t.s();
    Pixel* allocation = s.buffers.back_buffer_allocation;
    Pixel* page = allocation + page_width;

    RasterFixture() {
        s.buffers.back_buffer = page;
        std::fill(allocation, allocation + allocation_pixels, sentinel);
        clear_page();
        // texture_a: every texel FFFFh, for coverage. texture_b: each texel holds its own
        // index (row << 8 | column), so a pixel tells which texel it was sampled from.
        std::fill(s.buffers.texture_a, s.buffers.texture_a + texture_pixels, Pixel{0xFFFF});
        for (int n = 0; n < texture_pixels; ++n) s.buffers.texture_b[n] = static_cast<Pixel>(n);
        s.view.current_texture = s.buffers.texture_a;
    }
    void clear_page() { std::fill(page, page + page_pixels, Pixel{0}); }
    Pixel at_pixel(int column, int row) const { return page[row * page_width + column]; }
    int row_pixels(int row) const {
        return static_cast<int>(std::count_if(page + row * page_width,
                                              page + (row + 1) * page_width,
                                              [](Pixel p) { return p != 0; }));
    }
    int total_pixels() const {
        return static_cast<int>(
            std::count_if(page, page + page_pixels, [](Pixel p) { return p != 0; }));
    }
    // Nothing in the spare row in front of the page, the second page or the bytes after it.
    bool outside_untouched() const {
        const auto is_sentinel = [](Pixel p) { return p == sentinel; };
        return std::all_of(allocation, page, is_sentinel) &&
               std::all_of(page + page_pixels, allocation + allocation_pixels, is_sentinel);
    }
    // Coverage of one triangle on a cleared page with the white texture.
    void cover(TriangleVertex a, TriangleVertex b, TriangleVertex c) {
        clear_page();
        s.view.current_texture = s.buffers.texture_a;
        draw_textured_triangle(s, a, b, c);
    }
};

TEST(Rasterizer, RowsAndPixelsPerRow) {
    RasterFixture f;
    // (10,10), (20,10), (10,20): rows 10..19, never row 20. Row 10 is a flat top, drawn by
    // the lower half from corner 1 (x = 20) to the long edge (x = 10): 10 pixels, then one
    // fewer on each row down to 1 on row 19.
    f.cover(at(10, 10), at(20, 10), at(10, 20));
    for (int row = 0; row < page_height; ++row) {
        const int expected = row >= 10 && row < 20 ? 20 - row : 0;
        EXPECT_EQ(f.row_pixels(row), expected) << "row " << row;
    }
    EXPECT_EQ(f.at_pixel(10, 10), 0xFFFF);
    EXPECT_EQ(f.at_pixel(19, 10), 0xFFFF);
    EXPECT_EQ(f.at_pixel(10, 19), 0xFFFF);

    // A top corner alone on its row gets exactly one pixel there: both sides start on it.
    f.cover(at(50, 10), at(40, 20), at(60, 20));
    EXPECT_EQ(f.row_pixels(10), 1);
    EXPECT_EQ(f.at_pixel(50, 10), 0xFFFF);
    EXPECT_EQ(f.row_pixels(19), 18); // from x = 41 to x = 59
    EXPECT_EQ(f.row_pixels(20), 0);
    EXPECT_TRUE(f.outside_untouched());
}

TEST(Rasterizer, Rejections) {
    struct Case {
        const char* what;
        TriangleVertex a, b, c;
    };
    const Case cases[] = {
        {"all corners on one row", at(10, 50), at(100, 50), at(200, 50)},
        {"top row 240", at(10, 240), at(20, 250), at(10, 260)},
        {"top row far below", at(10, 1000), at(20, 2000), at(10, 3000)},
        {"bottom row 0", at(10, -30), at(20, -10), at(10, 0)},
        {"all corners left or right, though it crosses the page", at(-10, 10), at(-10, 100),
         at(400, 50)},
        {"all corners right of column 320", {81921, 10, 0, 0}, at(330, 100), at(400, 50)},
    };
    RasterFixture f;
    for (const Case& c : cases) {
        f.cover(c.a, c.b, c.c);
        EXPECT_EQ(f.total_pixels(), 0) << c.what;
    }
    EXPECT_TRUE(f.outside_untouched());
}

// u = x + 10 pixels (in 8.8 texels) and v = y + 50 rows at every corner, so the texel that
// belongs to page pixel (c, r) is column c + 10, row r + 50. The edge steps of x and u are
// then equal and the per-pixel step is exactly one texel, so the mapping holds on every
// drawn pixel whether the span writer clips or not; a clipped span must pre-step over the
// part left of column 0 and a row-clipped triangle must start its edges at row 0.
TEST(Rasterizer, ClippedSpansSampleTheTexelsOfTheUnclippedTriangle) {
    struct Case {
        const char* what;
        int32_t x0, y0, x1, y1, x2, y2;
        bool reaches_column_0, reaches_column_319, covers_all_rows;
    };
    const Case cases[] = {
        {"inside the page (fast writer)", 20, 10, 300, 100, 100, 200, false, false, false},
        {"left, right, top and bottom clipped", -10, 120, 400, -50, 100, 300, true, true, true},
        {"upper half wholly above the page", -40, -80, 350, -20, 60, 230, true, true, false},
        {"far left of column 0", -3000, 30, 200, 60, 250, 180, true, false, false},
    };
    RasterFixture f;
    for (const Case& c : cases) {
        const TriangleVertex a = at(c.x0, c.y0, (c.x0 + 10) * 256, (c.y0 + 50) * 256);
        const TriangleVertex b = at(c.x1, c.y1, (c.x1 + 10) * 256, (c.y1 + 50) * 256);
        const TriangleVertex d = at(c.x2, c.y2, (c.x2 + 10) * 256, (c.y2 + 50) * 256);
        f.clear_page();
        f.s.view.current_texture = f.s.buffers.texture_b;
        // Texel (0, 0) holds 0 and so reads as undrawn; only pixel (246, 206) samples it.
        draw_textured_triangle(f.s, a, b, d);
        EXPECT_EQ(f.s.raster.span_du, 256) << c.what;
        EXPECT_EQ(f.s.raster.span_dv, 0) << c.what;
        int drawn = 0, wrong = 0, rows = 0;
        bool column_0 = false, column_319 = false;
        for (int row = 0; row < page_height; ++row) {
            bool row_drawn = false;
            for (int column = 0; column < page_width; ++column) {
                const Pixel p = f.at_pixel(column, row);
                if (p == 0) continue;
                ++drawn;
                row_drawn = true;
                column_0 |= column == 0;
                column_319 |= column == 319;
                const Pixel expected =
                    static_cast<Pixel>(((row + 50) & 255) << 8 | ((column + 10) & 255));
                if (p != expected && wrong++ < 5)
                    ADD_FAILURE() << c.what << ": pixel (" << column << "," << row << ") sampled "
                                  << std::hex << p << " instead of " << expected;
            }
            rows += row_drawn;
        }
        EXPECT_GT(drawn, 1000) << c.what;
        EXPECT_EQ(wrong, 0) << c.what;
        EXPECT_EQ(column_0, c.reaches_column_0) << c.what;
        EXPECT_EQ(column_319, c.reaches_column_319) << c.what;
        if (c.covers_all_rows) {
            EXPECT_EQ(rows, page_height) << c.what;
        }
    }
    EXPECT_TRUE(f.outside_untouched());
}

TEST(Rasterizer, CornerExactlyOnColumn320) {
    RasterFixture f;
    // Every corner counts as inside (0..81920), so the fast writer draws. The top corner lies
    // alone on x = 81920, where its one-pixel span would start at column 320: nothing is
    // written there, so nothing spills into column 0 of the next row. Below it the long edge
    // runs down x = 81920 and spans end at column 319.
    f.cover(at(320, 10), at(300, 20), at(320, 30));
    EXPECT_EQ(f.row_pixels(10), 0);
    for (int row = 11; row < 30; ++row) {
        EXPECT_EQ(f.at_pixel(319, row), 0xFFFF) << "row " << row;
        EXPECT_EQ(f.at_pixel(0, row), 0) << "row " << row;
    }
    // Rows 11..19 grow by two pixels a row (2..18), row 20 holds 20, rows 21..29 shrink again.
    EXPECT_EQ(f.row_pixels(11), 2);
    EXPECT_EQ(f.row_pixels(20), 20);
    EXPECT_EQ(f.row_pixels(29), 2);
    EXPECT_EQ(f.total_pixels(), 200);
    EXPECT_TRUE(f.outside_untouched());
}

TEST(Rasterizer, ZeroWidthTriangleKeepsThePreviousGradients) {
    RasterFixture f;
    f.s.view.current_texture = f.s.buffers.texture_b;
    // First triangle: one texel per pixel across, none down.
    draw_textured_triangle(f.s, at(20, 10, 30 * 256, 60 * 256), at(300, 100, 310 * 256, 150 * 256),
                           at(100, 200, 110 * 256, 250 * 256));
    ASSERT_EQ(f.s.raster.span_du, 256);
    ASSERT_EQ(f.s.raster.span_dv, 0);
    // Collinear corners: corner 1 lies on the long edge, the widest row has width 0. The
    // gradients stay, and the sliver gets one pixel per row, rows 10..19.
    f.clear_page();
    draw_textured_triangle(f.s, at(10, 10, 1280, 768), at(15, 15, 5000, 9000),
                           at(20, 20, 2000, 1000));
    EXPECT_EQ(f.s.raster.span_du, 256);
    EXPECT_EQ(f.s.raster.span_dv, 0);
    EXPECT_EQ(f.total_pixels(), 10);
    for (int row = 10; row < 20; ++row) EXPECT_EQ(f.row_pixels(row), 1) << "row " << row;
}

TEST(Rasterizer, GradientQuotientThatCannotBeRepresented) {
    // Width -1 (corner 1 one 24.8 unit right of the long edge) and a texel numerator of
    // 2^23 << 8 = -2^31 after wrapping: -2^31 / -1 yields -2^31.
    RasterFixture f;
    const TriangleVertex c0{0, 0, 1 << 23, 0}, c1{1, 1, 0, 0};
    compute_texture_gradients(f.s, c0, c1, EdgeStep{0, 0, 0});
    EXPECT_EQ(f.s.raster.span_du, INT32_MIN);
    EXPECT_EQ(f.s.raster.span_dv, 0);
    // The same corners through the rasterizer draw without fault.
    f.s.raster.span_du = 0;
    draw_textured_triangle(f.s, c0, c1, TriangleVertex{0, 2, 1 << 23, 0});
    EXPECT_EQ(f.s.raster.span_du, INT32_MIN);
    EXPECT_EQ(f.row_pixels(0), 1);
    EXPECT_EQ(f.row_pixels(1), 1);
    EXPECT_EQ(f.row_pixels(2), 0);
}

TEST(Rasterizer, TextureRepeatsEvery256Texels) {
    RasterFixture f;
    f.s.view.current_texture = f.s.buffers.texture_b;
    const auto draw = [&](int32_t du, int32_t dv) {
        f.clear_page();
        draw_textured_triangle(f.s, at(-20, 5, 0 + du, 300 + dv),
                               at(250, 80, 40000 + du, 9000 + dv),
                               at(90, 230, 17000 + du, 60000 + dv));
        return std::vector<Pixel>(f.page, f.page + page_pixels);
    };
    const std::vector<Pixel> base = draw(0, 0);
    EXPECT_GT(std::count_if(base.begin(), base.end(), [](Pixel p) { return p != 0; }), 10000);
    const int32_t offsets[][2] = {
        {65536 * 3, 0}, {0, -65536 * 5}, {65536 * 7, 65536 * 2}, {INT32_MIN, INT32_MIN}};
    for (const auto& o : offsets)
        EXPECT_TRUE(draw(o[0], o[1]) == base) << "offset " << o[0] << ", " << o[1];
}

// Any 32-bit corners: rows stay within 0..239 and columns within 0..319, including corners
// whose row differences wrap around 32 bits and corners thrown far off by the near plane.
TEST(Rasterizer, AnyCornersStayOnThePage) {
    RasterFixture f;
    f.s.view.current_texture = f.s.buffers.texture_b;
    const TriangleVertex extremes[][3] = {
        {{0, INT32_MIN, 0, 0}, {40000, 100, 0, 0}, {81920, INT32_MAX, 0, 0}},
        {{81920, INT32_MIN, 0, 0}, {0, 0, 0, 0}, {81920, INT32_MAX, 0, 0}},
        // Every corner within the columns, but y2 - y0 wraps to -1: the long edge then steps
        // 320 columns a row, which the fast writer must not follow off the page.
        {{81920, INT32_MIN, 0, 0}, {0, -1, 0, 0}, {0, INT32_MAX, 0, 0}},
        {{INT32_MIN, -5, INT32_MAX, INT32_MIN}, {INT32_MAX, 120, 0, 0}, {1000, 300, 5, 5}},
        {{-13040384, 120, 0, 0}, {13121792, 121, 65536, 0}, {40960, 500, 0, 65536}},
        {{INT32_MAX, INT32_MIN, 0, 0}, {INT32_MIN, INT32_MAX, 0, 0}, {40960, 0, 0, 0}},
        {{40960, -1, 0, 0}, {40960, 1, 1 << 23, 0}, {40961, 240, 0, 0}},
    };
    for (const auto& tri : extremes) draw_textured_triangle(f.s, tri[0], tri[1], tri[2]);
    ASSERT_TRUE(f.outside_untouched());

    std::mt19937 random(1234);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<int32_t> near_x(-200000, 300000), near_y(-400, 700);
    std::uniform_int_distribution<int32_t> inside_x(0, 81920), kind(0, 2);
    for (int n = 0; n < 3000; ++n) {
        // Corners anywhere; near the page; or within the columns (the fast writer) on any row.
        TriangleVertex c[3];
        const int k = kind(random);
        for (TriangleVertex& corner : c) {
            if (k == 0) corner = {any(random), any(random), any(random), any(random)};
            if (k == 1) corner = {near_x(random), near_y(random), any(random), any(random)};
            if (k == 2) corner = {inside_x(random), any(random), any(random), any(random)};
        }
        draw_textured_triangle(f.s, c[0], c[1], c[2]);
    }
    EXPECT_TRUE(f.outside_untouched());
}

} // namespace
} // namespace retrace
