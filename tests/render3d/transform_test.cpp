// Rotation matrix, projection and culling against worked numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>

#include "render3d/render3d.h"
#include "runner/bytes.h"
#include "support/test_show.h"

namespace retrace {
namespace {

using Rows = std::array<int32_t, 9>;

Rows rows_of(const RotationMatrix& m) {
    return {m.m00, m.m01, m.m02, m.m10, m.m11, m.m12, m.m20, m.m21, m.m22};
}

struct MatrixCase {
    int32_t pitch, yaw, roll;
    Rows rows;
};

TEST(RotationMatrix, WorkedAngles) {
    const MatrixCase cases[] = {
        // Zero angles: identity scaled by 32766, the conversion constant is a hair short.
        {0, 0, 0, {32766, 0, 0, 0, 32766, 0, 0, 0, 32766}},
        // The flooring shift makes the negative entry -32767 and the positive ones 32766.
        {0, 900, 0, {0, 0, -32767, 0, 32766, 0, 32766, 0, 0}},
        // m21 is the sine itself, never shifted.
        {900, 0, 0, {32766, 0, 0, 0, 0, 32765, 0, -32767, 0}},
        {0, 0, 900, {0, 32766, 0, -32767, 0, 0, 0, 0, 32766}},
        {450, 450, 450, {27967, 16383, -4800, -4800, 16383, 27967, 16383, -23170, 16383}},
        // A full turn is the same as none.
        {3600, 3600, 3600, {32766, 0, 0, 0, 32766, 0, 0, 0, 32766}},
        // Not reduced to 0..3599 first: -2700 is three quarters back, the same as 900.
        {0, 0, -2700, {0, 32766, 0, -32767, 0, 0, 0, 0, 32766}},
    };
    testing::TestShow t;
    for (const MatrixCase& c : cases) {
        build_rotation_matrix(t.s(), c.pitch, c.yaw, c.roll);
        EXPECT_EQ(rows_of(t.s().view.rotation_matrix), c.rows)
            << "pitch " << c.pitch << " yaw " << c.yaw << " roll " << c.roll;
    }
}

// Any angle, however far outside one turn (the roll runs with the clocks), gives a rotation:
// rows of length about 32767 at right angles. The extremes also exercise the wrap of
// 3600 - angle.
TEST(RotationMatrix, AnyAngleGivesARotation) {
    testing::TestShow t;
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    for (int n = 0; n < 200; ++n) {
        const int32_t pitch = n == 0 ? INT32_MIN : any(random);
        const int32_t yaw = n == 1 ? INT32_MAX : any(random) % 100000;
        const int32_t roll = any(random);
        build_rotation_matrix(t.s(), pitch, yaw, roll);
        const Rows m = rows_of(t.s().view.rotation_matrix);
        for (int a = 0; a < 3; ++a) {
            for (int b = a; b < 3; ++b) {
                const double dot = double(m[3 * a]) * m[3 * b] +
                                   double(m[3 * a + 1]) * m[3 * b + 1] +
                                   double(m[3 * a + 2]) * m[3 * b + 2];
                const double expected = a == b ? 32767.0 * 32767.0 : 0.0;
                EXPECT_NEAR(dot / (32767.0 * 32767.0), expected / (32767.0 * 32767.0), 4e-4)
                    << "rows " << a << "," << b << " of angles " << pitch << " " << yaw << " "
                    << roll;
            }
        }
    }
}

// A view with zero angles in record 0 of path_table: the matrix is diag(32766).
struct ProjectionFixture {
    testing::TestShow t;
    Show& s = t.s();
    ProjectionFixture() {
        s.view.active_path_table = s.buffers.path_table;
        for (int32_t n = 0; n < 8; ++n) store_path_record(s.buffers.path_table, n, {});
        s.view.depth_shift = 15;
        s.view.draw_mode = 1;
    }
    ProjectedVertex project(int16_t x, int16_t y, int16_t z) {
        uint8_t vertex[6];
        store_i16(vertex, x);
        store_i16(vertex + 2, y);
        store_i16(vertex + 4, z);
        transform_and_project(s, vertex, 1, s.buffers.projected_vertices);
        return load_projected_vertex(s.buffers.projected_vertices, 0);
    }
};

TEST(Projection, WorkedVertices) {
    struct Case {
        int16_t x, y, z;
        int32_t depth_shift;
        int32_t out_x, out_y;
    };
    const Case cases[] = {
        {0, 0, 0, 15, 160 * 256, 120},        // the centre
        {100, 0, 0, 15, 259 * 256, 120},      // 3276600 asr 7 = 25598, / 256 = 99
        {100, 0, -1, 15, 51257 * 256, 120},   // nearer than z = 0: 2 x 25598 - 25598 / 257
        {-100, 0, 0, 15, 61 * 256, 120},      // -25599 / 256 truncates to -99, not -100
        {-100, 0, -1, 15, -50939 * 256, 120}, // thrown far left: -51198 + 99 + 160
        {0, 50, 0, 15, 160 * 256, 169},       // rows: 1638300 asr 7 = 12799, / 256 = 49
        {100, 0, 256, 15, 210 * 256, 120},    // d = 255, D = 511: 25598 / 511 = 50
        {100, 0, 256, 13, 180 * 256, 120},    // smaller shift, wider view: d = 1023, D = 1279
    };
    ProjectionFixture f;
    for (const Case& c : cases) {
        f.s.view.depth_shift = c.depth_shift;
        const ProjectedVertex p = f.project(c.x, c.y, c.z);
        EXPECT_EQ(p.x, c.out_x) << "vertex " << c.x << "," << c.y << "," << c.z;
        EXPECT_EQ(p.y, c.out_y) << "vertex " << c.x << "," << c.y << "," << c.z;
    }
}

TEST(Projection, RecordAndOffsetsPlaceTheVertexBeforeTurning) {
    ProjectionFixture f;
    // path_time 60 reads record 3: x 60 from the record plus 40 from the offset is x = 100.
    store_path_record(f.s.buffers.path_table, 3, {60, 0, 0, 0, 0});
    f.s.view.path_time = 60;
    f.s.view.object_offset_x = 40;
    EXPECT_EQ(f.project(0, 0, 0).x, 259 * 256);
    // Huge coordinates wrap without fault: X = 65536 nearer than the plane gives
    // sx = 33487267, whose 24.8 form wraps around 32 bits.
    f.s.view.object_offset_x = 65536 - 60;
    EXPECT_EQ(f.project(0, 0, -1).x, -17194240);
}

TEST(Projection, RollComesFromTheClocksUnlessDrawModeIsOne) {
    struct Case {
        int32_t draw_mode, path_time, path_offset;
        int32_t out_x, out_y;
    };
    // Roll 900 sends the vertex (100, 0, 0) up the screen to row 20 (-25600 / 256 = -100).
    const Case cases[] = {
        {1, 20, 880, 259 * 256, 120},          // mode 1: no roll whatever the clocks say
        {8789, 20, 880, 160 * 256, 20},        // roll = 20 + 880
        {1234567890, 0, -2700, 160 * 256, 20}, // negative and outside one turn
        {0, 20, -20, 259 * 256, 120},          // roll 0 from the clocks
    };
    ProjectionFixture f;
    for (const Case& c : cases) {
        f.s.view.draw_mode = c.draw_mode;
        f.s.view.path_time = c.path_time;
        f.s.view.path_offset = c.path_offset;
        const ProjectedVertex p = f.project(100, 0, 0);
        EXPECT_EQ(p.x, c.out_x) << "draw_mode " << c.draw_mode;
        EXPECT_EQ(p.y, c.out_y) << "draw_mode " << c.draw_mode;
    }
}

TEST(Culling, WindingAndMode) {
    struct Case {
        TriangleVertex c0, c1, c2;
        int32_t cull_mode;
        bool visible;
    };
    const TriangleVertex o{0, 0, 0, 0}, right{2560, 0, 0, 0}, down{0, 10, 0, 0};
    const TriangleVertex far_right{5120, 0, 0, 0};
    const Case cases[] = {
        // Clockwise on screen (y down): cross = -25600.
        {o, right, down, 0, true},
        {o, right, down, 99, true},
        {o, right, down, 1, false},
        {o, right, down, 7, true}, // every mode but 1 and 99 behaves like 0
        // Counter-clockwise: cross = 25600.
        {o, down, right, 1, true},
        {o, down, right, 99, true},
        {o, down, right, 0, false},
        // On one line: cross = 0, drawn only without culling.
        {o, right, far_right, 0, false},
        {o, right, far_right, 1, false},
        {o, right, far_right, 99, true},
        // cross = (x0 - x1) x (y2 - y1) = -2^31 after wrapping: negated it stays -2^31, so
        // not visible in mode 0; nor in mode 1, where it is not above 0.
        {{-32768, 0, 0, 0}, {0, 0, 0, 0}, {0, -65536, 0, 0}, 0, false},
        {{-32768, 0, 0, 0}, {0, 0, 0, 0}, {0, -65536, 0, 0}, 1, false},
    };
    testing::TestShow t;
    for (const Case& c : cases) {
        t.s().view.cull_mode = c.cull_mode;
        EXPECT_EQ(face_is_visible(t.s(), c.c0, c.c1, c.c2), c.visible)
            << "corners (" << c.c0.x << "," << c.c0.y << ") (" << c.c1.x << "," << c.c1.y << ") ("
            << c.c2.x << "," << c.c2.y << ") mode " << c.cull_mode;
    }
}

// The face loop gathers each corner from projected_vertices and vertex_uv by index, skips
// what the culling rejects and draws the rest in list order: with no depth buffer the later
// of two overlapping faces shows.
TEST(FaceLoop, ListOrderAndCulling) {
    testing::TestShow t;
    Show& s = t.s();
    std::fill(s.buffers.texture_a, s.buffers.texture_a + texture_pixels, Pixel{0});
    s.buffers.texture_a[0] = 0x1111;           // texel (0, 0)
    s.buffers.texture_a[5 * 256 + 9] = 0x2222; // texel (9, 5)
    s.view.current_texture = s.buffers.texture_a;
    std::fill(s.buffers.back_buffer, s.buffers.back_buffer + page_pixels, Pixel{0});
    // Vertices 0-2 a clockwise triangle, 3-5 the same place; 3-5 sample texel (9, 5).
    const int32_t corners[6][2] = {{20, 20}, {60, 20}, {20, 60}, {20, 20}, {60, 20}, {20, 60}};
    for (int i = 0; i < 6; ++i) {
        store_i32(s.buffers.projected_vertices + 8 * i, corners[i][0] * 256);
        store_i32(s.buffers.projected_vertices + 8 * i + 4, corners[i][1]);
        store_i32(s.buffers.vertex_uv + 8 * i, i < 3 ? 0 : 9 * 256);
        store_i32(s.buffers.vertex_uv + 8 * i + 4, i < 3 ? 0 : 5 * 256);
    }
    const int16_t faces[3][3] = {{0, 1, 2}, {3, 4, 5}, {0, 2, 1}};
    const auto pixel = [&] { return s.buffers.back_buffer[30 * page_width + 30]; };

    s.view.cull_mode = 0; // the third face runs counter-clockwise and is skipped
    draw_faces(s, reinterpret_cast<const uint8_t*>(faces), 1);
    EXPECT_EQ(pixel(), 0x1111);
    draw_faces(s, reinterpret_cast<const uint8_t*>(faces), 3);
    EXPECT_EQ(pixel(), 0x2222);
    s.view.cull_mode = 99; // now it is drawn, last, over the others
    draw_faces(s, reinterpret_cast<const uint8_t*>(faces), 3);
    EXPECT_EQ(pixel(), 0x1111);
}

} // namespace
} // namespace retrace
