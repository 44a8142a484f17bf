// The show's models and main path set up as the runner leaves them before the fourth scene,
// for the drawing calls' tests and the model pictures of write_pictures.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "render3d/render3d.h"
#include "support/test_show.h"
#include "texgen/texgen.h"

namespace retrace::testing {

// The models and the main path as the runner leaves them before the fourth scene, a white
// texture in texture_d and a cleared page.
struct Scene3D {
    TestShow t;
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
    static void fill(Pixel* texture, Pixel value) {
        std::fill(texture, texture + texture_pixels, value);
    }
    void clear() {
        std::fill(s.buffers.back_buffer, s.buffers.back_buffer + page_pixels, Pixel{0});
    }
    int count(Pixel value) const {
        return static_cast<int>(
            std::count(s.buffers.back_buffer, s.buffers.back_buffer + page_pixels, value));
    }
    Pixel at(int x, int y) const { return s.buffers.back_buffer[y * page_width + x]; }
};

// A path record whose eye stands at (x, y, z) and looks at the origin (y grows downward,
// so a negative y is above the ground).
inline void look_at_origin(Show& s, int32_t record, double x, double y, double z) {
    const double h = std::sqrt(x * x + z * z);
    store_path_record(s.view.active_path_table, record,
                      {static_cast<int32_t>(-x), static_cast<int32_t>(-y), static_cast<int32_t>(-z),
                       static_cast<int32_t>(std::nearbyint(std::atan2(-x, -z) * 572.957795)),
                       static_cast<int32_t>(-std::nearbyint(std::atan2(-y, h) * 572.957795))});
}

} // namespace retrace::testing
