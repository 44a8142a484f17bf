// Rotation matrix, object transform and projection, and the face loop with its culling.
//
// The matrix is the only floating point of a draw: six sines and cosines, turned into
// integers scaled by 32767, then multiplied with separate flooring shifts; every vertex is
// then pure 32-bit integer work (nine products, two divisions).
#include <cmath>

#include "render3d/render3d.h"
#include "runner/bytes.h"
#include "runner/int32.h"

namespace retrace {

PathRecord load_path_record(const uint8_t* table, int32_t index) {
    const uint8_t* p = table + static_cast<intptr_t>(index) * path_record_bytes;
    return {load_i32(p), load_i32(p + 4), load_i32(p + 8), load_i32(p + 12), load_i32(p + 16)};
}

void store_path_record(uint8_t* table, int32_t index, const PathRecord& r) {
    uint8_t* p = table + static_cast<intptr_t>(index) * path_record_bytes;
    store_i32(p, r.x);
    store_i32(p + 4, r.y);
    store_i32(p + 8, r.z);
    store_i32(p + 12, r.yaw);
    store_i32(p + 16, r.pitch);
}

ProjectedVertex load_projected_vertex(const uint8_t* list, int32_t index) {
    const uint8_t* p = list + static_cast<intptr_t>(index) * projected_vertex_bytes;
    return {load_i32(p), load_i32(p + 4)};
}

namespace {

// Tenths of a degree to radians. Slightly below pi/1800 and applied to 3600 minus the
// angle, so a zero angle lands a hair short of a full turn; the matrix entries depend on it.
constexpr double tenth_degree_radians = 0.001745329;

int32_t scaled_cos(int32_t angle) {
    return round_to_int32(std::cos(static_cast<double>(angle) * tenth_degree_radians) * 32767);
}
int32_t scaled_sin(int32_t angle) {
    return round_to_int32(std::sin(static_cast<double>(angle) * tenth_degree_radians) * 32767);
}

// (a x b + c x d) asr 15 with 32-bit wrap; the sum is formed before the one shift.
int32_t dot2_q15(int32_t a, int32_t b, int32_t c, int32_t d) {
    return asr(wrap_add(wrap_mul(a, b), wrap_mul(c, d)), 15);
}

} // namespace

void build_rotation_matrix(Show& s, int32_t pitch, int32_t yaw, int32_t roll) {
    host_charge(s.host, WorkKind::matrix, 1);
    const int32_t a = wrap_sub(3600, pitch);
    const int32_t b = wrap_sub(3600, yaw);
    const int32_t c = wrap_sub(3600, roll);
    const int32_t ca = scaled_cos(a), sa = scaled_sin(a);
    const int32_t cb = scaled_cos(b), sb = scaled_sin(b);
    const int32_t cc = scaled_cos(c), sc = scaled_sin(c);

    const int32_t t0 = asr(wrap_mul(-sb, -sa), 15);
    const int32_t t1 = asr(wrap_mul(cb, -sa), 15);
    const int32_t t2 = asr(wrap_mul(-sb, ca), 15);
    const int32_t t3 = asr(wrap_mul(cb, ca), 15);

    RotationMatrix& m = s.view.rotation_matrix;
    m.m00 = dot2_q15(cb, cc, t0, -sc);
    m.m01 = asr(wrap_mul(ca, -sc), 15);
    m.m02 = dot2_q15(sb, cc, t1, -sc);
    m.m10 = dot2_q15(cb, sc, t0, cc);
    m.m11 = asr(wrap_mul(ca, cc), 15);
    m.m12 = dot2_q15(sb, sc, t1, cc);
    m.m20 = t2;
    m.m21 = sa; // the plain sine: neither shifted nor rescaled
    m.m22 = t3;
}

void transform_and_project(Show& s, const uint8_t* vertices, int32_t count, uint8_t* out) {
    const View& view = s.view;
    const PathRecord rec = load_path_record(view.active_path_table, view.path_time / 20);
    const int32_t roll = view.draw_mode == 1 ? 0 : wrap_add(view.path_time, view.path_offset);
    build_rotation_matrix(s, rec.pitch, rec.yaw, roll);
    const RotationMatrix m = view.rotation_matrix;

    const int32_t tx = wrap_add(rec.x, view.object_offset_x);
    const int32_t ty = wrap_add(rec.y, view.object_offset_y);
    const int32_t tz = wrap_add(rec.z, view.object_offset_z);
    const int shift = view.depth_shift & 31;
    host_charge(s.host, WorkKind::vertex, static_cast<uint32_t>(count > 0 ? count : 0));

    for (int32_t n = 0; n < count; ++n) {
        const uint8_t* in = vertices + static_cast<intptr_t>(n) * vertex_bytes;
        const int32_t x = wrap_add(load_i16(in), tx);
        const int32_t y = wrap_add(load_i16(in + 2), ty);
        const int32_t z = wrap_add(load_i16(in + 4), tz);

        const int32_t xr =
            wrap_add(wrap_add(wrap_mul(m.m00, x), wrap_mul(m.m01, y)), wrap_mul(m.m02, z));
        const int32_t yr =
            wrap_add(wrap_add(wrap_mul(m.m10, x), wrap_mul(m.m11, y)), wrap_mul(m.m12, z));
        const int32_t zr =
            wrap_add(wrap_add(wrap_mul(m.m20, x), wrap_mul(m.m21, y)), wrap_mul(m.m22, z));

        const int32_t d = asr(zr, shift);
        const int32_t a = asr(xr, 7);
        const int32_t b = asr(yr, 7);
        int32_t sx;
        int32_t sy;
        if (d >= 0) {
            const int32_t divisor = 256 + d; // d <= 2^31 >> 13, so no wrap
            sx = wrap_add(div_trunc(a, divisor), 160);
            sy = wrap_add(div_trunc(b, divisor), 120);
        } else {
            // Nearer than the z = 0 plane: thrown about 512 times farther out on its own side,
            // so a face that comes too close is stretched off the page rather than folded.
            const int32_t divisor = 256 - d;
            sx = wrap_add(wrap_sub(wrap_mul(2, a), div_trunc(a, divisor)), 160);
            sy = wrap_add(wrap_sub(wrap_mul(2, b), div_trunc(b, divisor)), 120);
        }
        uint8_t* o = out + static_cast<intptr_t>(n) * projected_vertex_bytes;
        store_i32(o, wrap_mul(sx, 256));
        store_i32(o + 4, sy);
    }
}

void copy_vertex_uv(Show& s, const uint8_t* source, int32_t count) {
    host_charge(s.host, WorkKind::copy_byte, static_cast<uint32_t>(count) * vertex_uv_bytes);
    std::memcpy(s.buffers.vertex_uv, source, static_cast<size_t>(count) * vertex_uv_bytes);
}

bool face_is_visible(const Show& s, const TriangleVertex& c0, const TriangleVertex& c1,
                     const TriangleVertex& c2) {
    const int32_t mode = s.view.cull_mode;
    if (mode == 99) return true;
    const int32_t cross = wrap_sub(wrap_mul(wrap_sub(c0.x, c1.x), wrap_sub(c2.y, c1.y)),
                                   wrap_mul(wrap_sub(c1.x, c2.x), wrap_sub(c1.y, c0.y)));
    if (mode == 1) return cross > 0;
    // Negated and tested for > 0, so -2^31 is not visible in this mode.
    return wrap_neg(cross) > 0;
}

void draw_faces(Show& s, const uint8_t* faces, int32_t count) {
    const uint8_t* projected = s.buffers.projected_vertices;
    const uint8_t* uv = s.buffers.vertex_uv;
    // The list's triangles are charged together: one charge an object, not one a triangle.
    TriangleWork work;
    for (int32_t f = 0; f < count; ++f) {
        const uint8_t* face = faces + static_cast<intptr_t>(f) * face_bytes;
        TriangleVertex corner[3];
        for (int c = 0; c < 3; ++c) {
            const int32_t index = load_i16(face + 2 * c);
            const uint8_t* p = projected + static_cast<intptr_t>(index) * projected_vertex_bytes;
            const uint8_t* t = uv + static_cast<intptr_t>(index) * vertex_uv_bytes;
            corner[c] = {load_i32(p), load_i32(p + 4), load_i32(t), load_i32(t + 4)};
        }
        if (face_is_visible(s, corner[0], corner[1], corner[2]))
            fill_triangle(s, corner[0], corner[1], corner[2], work);
    }
    host_charge(s.host, WorkKind::face, static_cast<uint32_t>(count > 0 ? count : 0));
    charge_triangle_work(s, work);
}

} // namespace retrace
