// The 3D renderer's globals: what the scenes set before an object draw and what the
// transform, face loop and rasterizer read. render3d/ owns them; the types live here, on the
// floor, so that Show can hold them without the floor including a folder above it.
#pragma once

#include <cstdint>

#include "runner/types.h"

namespace retrace {

// Nine entries scaled by 2^15, row-major; row 0 gives x, row 1 y, row 2 z.
struct RotationMatrix {
    int32_t m00 = 0, m01 = 0, m02 = 0;
    int32_t m10 = 0, m11 = 0, m12 = 0;
    int32_t m20 = 0, m21 = 0, m22 = 0;
    bool operator==(const RotationMatrix&) const = default;
};

struct View {
    int32_t path_time = 0;
    int32_t path_offset = 0;
    int32_t draw_mode = 0;
    int32_t depth_shift = 0;
    int32_t object_offset_x = 0;
    int32_t object_offset_y = 0;
    int32_t object_offset_z = 0;
    uint8_t* active_path_table = nullptr;
    int32_t cull_mode = 0;
    Pixel* current_texture = nullptr;
    RotationMatrix rotation_matrix;
    bool operator==(const View&) const = default;
};

// The rasterizer's texture gradients, kept from one triangle to the next (a triangle whose
// gradient divisor is 0 reuses the last ones).
struct Raster {
    int32_t span_du = 0;
    int32_t span_dv = 0;
    bool operator==(const Raster&) const = default;
};

} // namespace retrace
