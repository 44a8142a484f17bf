// The drawing calls on the show's models (write_pictures draws them for a person to look at).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "render3d/render3d.h"
#include "support/scene3d.h"
#include "texgen/texgen.h"

namespace retrace {
namespace {

using testing::Scene3D;

TEST(DrawCalls, LargeCubeFromInsideFillsThePage) {
    Scene3D f;
    f.s.view.cull_mode = 0;
    draw_large_cube(f.s);
    EXPECT_EQ(f.s.view.cull_mode, 99);
    // The eye of the main path's first record stands inside the room: wherever it looks there
    // is a wall, so every pixel is drawn.
    EXPECT_EQ(f.count(0), 0);
}

TEST(DrawCalls, SmallCubeTwiceDrawsTheSecondOverTheFirst) {
    Scene3D f;
    // Path record 50 looks at the origin from about 15000 units away.
    f.s.view.path_time = 50 * 20;
    f.fill(f.s.buffers.texture_a, 0x001F);
    f.fill(f.s.buffers.texture_b, 0xF800);
    f.s.view.current_texture = f.s.buffers.texture_a;
    draw_small_cube(f.s);
    const int first_alone = f.count(0x001F);
    EXPECT_EQ(f.s.view.cull_mode, 1);
    f.s.view.object_offset_x = 2000;
    f.s.view.current_texture = f.s.buffers.texture_b;
    draw_small_cube(f.s);
    const int first_left = f.count(0x001F);
    const int second = f.count(0xF800);
    EXPECT_GT(first_alone, 1000);
    EXPECT_GT(second, 1000);
    EXPECT_GT(first_left, 0);           // part of the first cube still shows
    EXPECT_LT(first_left, first_alone); // the second covers the rest of the overlap
    EXPECT_EQ(f.count(0) + first_left + second, page_pixels);
}

TEST(DrawCalls, CallsSetTheirGlobals) {
    Scene3D f;
    f.s.view.path_time = 50 * 20;
    f.s.view.cull_mode = 99;
    draw_open_box(f.s);
    EXPECT_EQ(f.s.view.cull_mode, 1);
    f.s.view.current_texture = nullptr;
    draw_cross(f.s, 3);
    EXPECT_EQ(f.s.view.current_texture, f.s.buffers.tunnel_frame);
    draw_torus(f.s);
    EXPECT_EQ(f.s.view.current_texture, f.s.buffers.texture_a);
    EXPECT_EQ(f.s.view.cull_mode, 1); // neither sets the culling
}

} // namespace
} // namespace retrace
