// The drawing calls on the show's models, and pictures of them for a person to look at
// (written to <build>/pictures/ by the test that draws them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "data/models.h"
#include "render3d/render3d.h"
#include "support/png.h"
#include "support/test_show.h"
#include "texgen/texgen.h"

namespace retrace {
namespace {

// The models and the main path as the runner leaves them before the fourth scene, a white
// texture in texture_d and a cleared page.
struct Scene3D {
    testing::TestShow t;
    Show& s = t.s();
    Scene3D() {
        s.view.active_path_table = s.buffers.path_table;
        build_grid_objects(s);
        build_path_main(s);
        s.anim.shape_param_a = 18000;
        s.anim.shape_param_b = 12000;
        s.anim.shape_param_c = 10000;
        build_torus(s);
        build_open_box(s);
        build_crosses(s);
        s.view.depth_shift = 15;
        s.view.draw_mode = 1;
        fill(s.buffers.texture_d, 0xFFFF);
        s.view.current_texture = s.buffers.texture_d;
        clear();
    }
    static void fill(Pixel* texture, Pixel value) { std::fill(texture, texture + texture_pixels, value); }
    void clear() { std::fill(s.buffers.back_buffer, s.buffers.back_buffer + page_pixels, Pixel{0}); }
    int count(Pixel value) const {
        return static_cast<int>(std::count(s.buffers.back_buffer, s.buffers.back_buffer + page_pixels, value));
    }
    Pixel at(int x, int y) const { return s.buffers.back_buffer[y * page_width + x]; }
};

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
    EXPECT_GT(first_left, 0);            // part of the first cube still shows
    EXPECT_LT(first_left, first_alone);  // the second covers the rest of the overlap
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

// A path record whose eye stands at (x, y, z) and looks at the origin (y grows downward,
// so a negative y is above the ground).
void look_at_origin(Show& s, int32_t record, double x, double y, double z) {
    const double h = std::sqrt(x * x + z * z);
    store_path_record(s.view.active_path_table, record,
                      {static_cast<int32_t>(-x), static_cast<int32_t>(-y), static_cast<int32_t>(-z),
                       static_cast<int32_t>(std::nearbyint(std::atan2(-x, -z) * 572.957795)),
                       static_cast<int32_t>(-std::nearbyint(std::atan2(-y, h) * 572.957795))});
}

// Pictures of the models with the show's own textures. The crosses wear texture_c copied
// into the first tunnel image, standing in for the tunnel the finale renders there.
TEST(DrawCalls, Pictures) {
    Scene3D f;
    Show& s = f.s;
    make_textures(s);
    std::memcpy(s.buffers.tunnel_frame, s.buffers.texture_c, texture_pixels * sizeof(Pixel));
    const auto save = [&](const std::string& name) {
        EXPECT_TRUE(testing::write_png_rgb565(testing::picture_path(name), s.buffers.back_buffer,
                                              page_width, page_height, page_width));
        EXPECT_LT(f.count(0), page_pixels) << name << " is empty";
    };

    f.clear();
    look_at_origin(s, 3000, 9000, -7000, -12000);
    s.view.path_time = 3000 * 20;
    s.view.path_offset = 0;
    s.view.current_texture = s.buffers.texture_c;
    draw_small_cube(s);
    save("render3d_small_cube.png");

    f.clear();
    s.view.path_time = 0;
    s.view.current_texture = s.buffers.texture_b;
    draw_large_cube(s);
    save("render3d_large_cube_inside.png");

    f.clear();
    look_at_origin(s, 3001, 12000, -15000, -30000);
    s.view.path_time = 3001 * 20;
    s.view.cull_mode = 1; // as the scenes draw it: its faces run counter-clockwise outside
    s.view.current_texture = s.buffers.texture_a;
    draw_grid_mesh_alt_uv(s, sphere_vertices(s));
    save("render3d_sphere.png");

    f.clear();
    // The eye stays near enough that no turned coordinate leaves the 16-bit range the
    // matrix products are sized for.
    look_at_origin(s, 3002, 0, -40000, -10000);
    s.view.path_time = 3002 * 20;
    s.view.depth_shift = 14;
    s.view.cull_mode = 1;
    draw_torus(s);
    s.view.depth_shift = 15;
    save("render3d_torus.png");

    // The finale's group along the first record of its path: ground, ring of crosses, box and
    // the cross on its lid.
    build_path_finale(s); // active_path_table is path_table here
    f.clear();
    s.view.draw_mode = 1;
    s.view.path_time = 0;
    s.view.path_offset = -4800;
    pulse_grid_uv(s);
    s.view.object_offset_x = 0;
    s.view.object_offset_y = -20162;
    s.view.object_offset_z = 0;
    s.view.cull_mode = 99;
    s.view.current_texture = s.buffers.texture_a;
    draw_grid_mesh(s, large_cube_face(s, CubeFace::pos_y));
    s.view.object_offset_y = 0;
    for (int32_t k = 0; k < cross_model_count; ++k) {
        s.view.object_offset_x = cross_positions[k].x;
        s.view.object_offset_z = cross_positions[k].z;
        draw_cross(s, k);
    }
    s.view.object_offset_x = 0;
    s.view.object_offset_y = -1150;
    s.view.object_offset_z = 0;
    s.view.current_texture = s.buffers.texture_d;
    draw_open_box(s);
    s.view.object_offset_y = -2050;
    s.view.cull_mode = 99;
    draw_cross(s, 0);
    save("render3d_crosses.png");
}

} // namespace
} // namespace retrace
