// Generated models, texture coordinates and motion paths against worked numbers.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "data/models.h"
#include "render3d/render3d.h"
#include "runner/bytes.h"
#include "support/test_show.h"

namespace retrace {
namespace {

using Triple = std::array<int32_t, 3>;

Triple vertex(const uint8_t* list, int32_t index) {
    const uint8_t* p = list + index * vertex_bytes;
    return {load_i16(p), load_i16(p + 2), load_i16(p + 4)};
}
std::array<int32_t, 2> uv(const uint8_t* list, int32_t index) {
    const uint8_t* p = list + index * vertex_uv_bytes;
    return {load_i32(p), load_i32(p + 4)};
}

struct VertexCase {
    const char* model;
    int32_t index;
    Triple expected;
};

TEST(Models, GridObjects) {
    testing::TestShow t;
    Show& s = t.s();
    build_grid_objects(s);
    EXPECT_EQ(s.anim.shape_param_a, 12300);
    const VertexCase cases[] = {
        {"large +y", 0, {-21312, 21312, -21312}},
        {"large +y", 144, {0, 21312, 0}},
        {"large +y", 288, {21312, 21312, 21312}},
        {"large -x", 1, {-21312, -21312, -18648}},  // (N, b, a): a = 2664 x (1 - 8)
        {"large -z", 17, {-21312, -18648, -21312}}, // (a, b, N), row 1
        {"large -y", 288, {21312, -21312, 21312}},
        {"small +x", 0, {3552, -3552, -3552}},
        {"small +z", 288, {3552, 3552, 3552}},
        // Pole to pole along a row; cos(-pi/2) is not quite 0, but rounds to it.
        {"sphere", 0, {0, 12300, 0}},
        {"sphere", 144, {12300, 0, 0}},
        {"sphere", 8, {-12300, 0, 0}}, // the equator at longitude -pi
    };
    for (const VertexCase& c : cases) {
        const std::string name = c.model;
        const uint8_t* list = name == "large +y"   ? large_cube_face(s, CubeFace::pos_y)
                              : name == "large -x" ? large_cube_face(s, CubeFace::neg_x)
                              : name == "large -z" ? large_cube_face(s, CubeFace::neg_z)
                              : name == "large -y" ? large_cube_face(s, CubeFace::neg_y)
                              : name == "small +x" ? small_cube_face(s, CubeFace::pos_x)
                              : name == "small +z" ? small_cube_face(s, CubeFace::pos_z)
                                                   : sphere_vertices(s);
        EXPECT_EQ(vertex(list, c.index), c.expected) << c.model << " vertex " << c.index;
    }
    // Both uv sets: the pulse set spans the texture once (record 288 addresses texel
    // (255, 255)), the fine set five times.
    EXPECT_EQ(uv(grid_uv_pulse(s), 288), (std::array<int32_t, 2>{65520, 65520}));
    EXPECT_EQ(uv(grid_uv_fine(s), 1), (std::array<int32_t, 2>{20479, 0}));
    EXPECT_EQ(uv(grid_uv_fine(s), 17), (std::array<int32_t, 2>{0, 20479}));
}

TEST(Models, GridFaceOrders) {
    testing::TestShow t;
    Show& s = t.s();
    // Columns are the outer loop: descending starts at column 15, ascending at column 0; the
    // rows of a column follow one another.
    const std::array<Triple, 4> descending{
        {{15, 16, 33}, {15, 33, 32}, {32, 33, 50}, {255, 273, 272}}};
    const std::array<Triple, 4> ascending{{{0, 1, 18}, {0, 18, 17}, {17, 18, 35}, {270, 288, 287}}};
    const int32_t faces[] = {0, 1, 2, 511};
    build_grid_faces(s, GridFaceOrder::descending_columns);
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(vertex(grid_faces(s), faces[n]), descending[n]) << faces[n];
    build_grid_faces(s, GridFaceOrder::ascending_columns);
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(vertex(grid_faces(s), faces[n]), ascending[n]) << faces[n];
}

TEST(Models, GridUvScales) {
    testing::TestShow t;
    Show& s = t.s();
    struct Case {
        int32_t path_offset, scale;
    };
    // The pulse breathes between 20480 (phase 0) and 4096 (half a period, 500).
    for (const Case c : {Case{0, 20480}, Case{500, 4096}, Case{1000, 20480}, Case{250, 12288}}) {
        s.view.path_offset = c.path_offset;
        pulse_grid_uv(s);
        EXPECT_EQ(uv(grid_uv_pulse(s), 1), (std::array<int32_t, 2>{c.scale, 0})) << c.path_offset;
        EXPECT_EQ(uv(grid_uv_pulse(s), 288), (std::array<int32_t, 2>{16 * c.scale, 16 * c.scale}));
    }
    // A refill that starts at column 2, row 3 (products as unsigned 32-bit).
    build_grid_uv(s, grid_uv_fine(s), 24575, 2, 3);
    EXPECT_EQ(uv(grid_uv_fine(s), 0), (std::array<int32_t, 2>{2 * 24575, 3 * 24575}));
    EXPECT_EQ(uv(grid_uv_fine(s), 288), (std::array<int32_t, 2>{18 * 24575, 19 * 24575}));
}

TEST(Models, RingAndTorus) {
    testing::TestShow t;
    Show& s = t.s();
    s.anim.shape_param_a = 9000;
    s.anim.shape_param_b = 10500;
    build_ring(s, ring_vertices(s), 15);
    // Window 15 starts the tube angle at -2 steps of pi/8.
    EXPECT_EQ(vertex(ring_vertices(s), 0), (Triple{4136, 6364, 0}));
    EXPECT_EQ(vertex(ring_vertices(s), 76), (Triple{0, -6364, 16864}));

    s.anim.shape_param_a = 18000;
    s.anim.shape_param_b = 12000;
    s.anim.shape_param_c = 10000;
    build_torus(s);
    const uint8_t* torus = s.buffers.object_store_2;
    const VertexCase cases[] = {
        {"tube step -4", 0, {-728, 7071, 0}},
        {"tube step 0", 4, {12000, 10000, 0}},
        {"tube step 24, through the axis", 28, {-6000, 0, 0}},
        {"row 8, a quarter turn", 268, {0, 10000, 12000}},
    };
    for (const VertexCase& c : cases) EXPECT_EQ(vertex(torus, c.index), c.expected) << c.model;
    const uint8_t* faces = torus + torus_faces_offset;
    EXPECT_EQ(vertex(faces, 0), (Triple{0, 1, 34}));
    EXPECT_EQ(vertex(faces, 1), (Triple{0, 34, 33}));
    EXPECT_EQ(vertex(faces, 2), (Triple{33, 34, 67})); // rows are the inner loop
    EXPECT_EQ(vertex(faces, 2047), (Triple{1054, 1088, 1087}));
    EXPECT_EQ(uv(torus + torus_uv_offset, 0), (std::array<int32_t, 2>{0, 15 * 4095}));
    EXPECT_EQ(uv(torus + torus_uv_offset, 1088), (std::array<int32_t, 2>{32 * 4095, 47 * 4095}));
}

TEST(Models, OpenBox) {
    testing::TestShow t;
    Show& s = t.s();
    build_open_box(s);
    const uint8_t* box = s.buffers.object_store_3;
    const VertexCase cases[] = {
        {"ring 0 start", 0, {-1000, 0, -1000}},
        {"first corner", 4, {1000, 0, -1000}},
        {"first corner again", 5, {1000, 0, -1000}},
        {"second side", 7, {1000, 0, 0}},
        {"third side, reversed", 11, {500, 0, 1000}},
        {"fourth side, reversed", 16, {-1000, 0, 500}},
        {"ring 0 closes on vertex 0", 19, {-1000, 0, -1000}},
        {"bottom ring", 99, {-1000, 2000, -1000}},
        {"lid start", 100, {-1000, 0, -1000}},
        {"lid row 1", 106, {-500, 0, -500}},
        {"lid end", 124, {1000, 0, 1000}},
    };
    for (const VertexCase& c : cases) EXPECT_EQ(vertex(box, c.index), c.expected) << c.model;
    const uint8_t* faces = box + open_box_faces_offset;
    EXPECT_EQ(vertex(faces, 0), (Triple{0, 1, 21}));
    EXPECT_EQ(vertex(faces, 151), (Triple{78, 99, 98}));
    EXPECT_EQ(vertex(faces, 152), (Triple{100, 101, 106})); // lid directly after the walls
    EXPECT_EQ(vertex(faces, 183), (Triple{118, 124, 123}));
    const uint8_t* box_uv = box + open_box_uv_offset;
    // Duplicated corners share u: vertices 4 and 5 both sit in cell 4; 19 is cell 16.
    EXPECT_EQ(uv(box_uv, 4), (std::array<int32_t, 2>{4 * 16383, 0}));
    EXPECT_EQ(uv(box_uv, 5), (std::array<int32_t, 2>{4 * 16383, 0}));
    EXPECT_EQ(uv(box_uv, 99), (std::array<int32_t, 2>{16 * 16383, 4 * 16383}));
    EXPECT_EQ(uv(box_uv, 124), (std::array<int32_t, 2>{4 * 16383, 4 * 16383}));
}

TEST(Models, Crosses) {
    testing::TestShow t;
    Show& s = t.s();
    build_crosses(s);
    // Model 0 is turned by a hair short of a full turn, which rounds away: the outline itself.
    for (int32_t k = 0; k < cross_vertex_count; ++k)
        EXPECT_EQ(vertex(cross_model(s, 0), k),
                  (Triple{cross_outline[k][0], cross_outline[k][1], cross_outline[k][2]}))
            << k;
    // Model 5 is turned by about 270 degrees: (X, Y, Z) becomes (Z, Y, -X).
    for (int32_t k = 0; k < cross_vertex_count; ++k)
        EXPECT_EQ(vertex(cross_model(s, 5), k),
                  (Triple{cross_outline[k][2], cross_outline[k][1], -cross_outline[k][0]}))
            << k;
    // Model 10, about 180 degrees: (-X, Y, -Z).
    EXPECT_EQ(vertex(cross_model(s, 10), 3), (Triple{-920, -130, 160}));
}

// The stored tables against the rules they were made by.
TEST(Models, StoredTablesFollowTheirRules) {
    // The texture coordinates come from the outline point through two four-entry maps.
    const auto u_of = [](int32_t x) {
        return x == -920 ? 0 : x == -207 ? 12598 : x == 207 ? 19913 : 32512;
    };
    const auto v_of = [](int32_t y) {
        return y == -1222 ? 0 : y == -590 ? 9728 : y == -130 ? 23040 : 32512;
    };
    for (int k = 0; k < 24; ++k) {
        EXPECT_EQ(cross_uv[k][0], u_of(cross_outline[k][0])) << k;
        EXPECT_EQ(cross_uv[k][1], v_of(cross_outline[k][1])) << k;
        EXPECT_EQ(cross_outline[k][2], k < 12 ? -160 : 160) << k;
        if (k < 12) {
            EXPECT_EQ(cross_outline[k][0], cross_outline[k + 12][0]) << k;
            EXPECT_EQ(cross_outline[k][1], cross_outline[k + 12][1]) << k;
        }
    }
    // Caps use only their own side's vertices; every side face uses both.
    for (int f = 0; f < 42; ++f) {
        int front = 0;
        for (int c = 0; c < 3; ++c) front += cross_faces[f][c] >= 12;
        if (f < 10)
            EXPECT_EQ(front, 3) << f;
        else if (f >= 32)
            EXPECT_EQ(front, 0) << f;
        else
            EXPECT_TRUE(front == 1 || front == 2) << f;
    }
    for (int k = 0; k < cross_position_count; ++k) {
        const double angle = 18.0 * k * 3.14159265358979323846 / 180.0;
        EXPECT_EQ(cross_positions[k].x, std::nearbyint(11000 * std::sin(angle))) << k;
        EXPECT_EQ(cross_positions[k].z, std::nearbyint(11000 * std::cos(angle))) << k;
    }
}

TEST(Paths, WorkedRecords) {
    struct Case {
        const char* path;
        int32_t record;
        int32_t x, y, z, yaw, pitch;
    };
    const Case cases[] = {
        {"main", 0, -5537, 0, -15483, -1608, -13},  {"main", 1, -6846, 502, -14963, -1578, -29},
        {"finale", 0, 6420, 2660, 1278, 785, -187}, {"circle", 0, -3550, 218, -12090, -1718, -17},
        {"circle", 164, 2384, 648, 12372, 709, 10}, {"alt", 0, 3381, 0, 11514, 156, -19},
    };
    testing::TestShow t;
    Show& s = t.s();
    s.view.active_path_table = s.buffers.path_table;
    for (const Case& c : cases) {
        const std::string name = c.path;
        if (name == "main") build_path_main(s);
        if (name == "alt") build_path_alt(s);
        if (name == "finale") build_path_finale(s);
        if (name == "circle") build_path_circle(s);
        const uint8_t* table = name == "circle" ? s.buffers.path_table_2 : s.buffers.path_table;
        const PathRecord r = load_path_record(table, c.record);
        EXPECT_EQ((std::array<int32_t, 5>{r.x, r.y, r.z, r.yaw, r.pitch}),
                  (std::array<int32_t, 5>{c.x, c.y, c.z, c.yaw, c.pitch}))
            << c.path << " record " << c.record;
    }
}

// Each generator writes its records and nothing after them; the finale writes through
// active_path_table, which by then designates path_table_2.
TEST(Paths, RecordCountsAndTables) {
    testing::TestShow t;
    Show& s = t.s();
    const auto fill = [](uint8_t* table) { std::fill(table, table + 60200, uint8_t{0xA5}); };
    const auto untouched_from = [](const uint8_t* table, int32_t record) {
        return std::all_of(table + record * path_record_bytes, table + 60200,
                           [](uint8_t b) { return b == 0xA5; });
    };
    struct Case {
        const char* path;
        void (*build)(Show&);
        bool into_second_table;
        int32_t records;
    };
    const Case cases[] = {
        {"main", build_path_main, false, 2200},
        {"alt", build_path_alt, false, 2200},
        {"finale", build_path_finale, true, 2466},
        {"circle", build_path_circle, true, 2300},
    };
    for (const Case& c : cases) {
        fill(s.buffers.path_table);
        fill(s.buffers.path_table_2);
        s.view.active_path_table =
            std::string(c.path) == "finale" ? s.buffers.path_table_2 : s.buffers.path_table;
        c.build(s);
        uint8_t* written = c.into_second_table ? s.buffers.path_table_2 : s.buffers.path_table;
        uint8_t* other = c.into_second_table ? s.buffers.path_table : s.buffers.path_table_2;
        EXPECT_TRUE(untouched_from(other, 0)) << c.path;
        EXPECT_TRUE(untouched_from(written, c.records)) << c.path;
        EXPECT_FALSE(untouched_from(written, c.records - 1)) << c.path;
    }
}

// The circle's target phase: -3 up to record 139, up one a record to 22 at 164, 22 up to
// 215, down to -4 at 241, then two a record to -22 at 250, and -22 from there on. The
// swing shows in the yaw: while phi holds, eye and target turn together by one step a
// record; while phi moves the target runs ahead or falls behind.
TEST(Paths, CirclePhaseSwing) {
    testing::TestShow t;
    Show& s = t.s();
    build_path_circle(s);
    // While phi holds the yaw advances by about 55 tenths a record (the eye's angular step
    // of 0.0952 rad, halved as the view turns about a point on the circle). Each unit of
    // phi per record adds or takes half of that.
    const auto yaw_step = [&](int32_t n) {
        const int32_t a = load_path_record(s.buffers.path_table_2, n).yaw;
        const int32_t b = load_path_record(s.buffers.path_table_2, n + 1).yaw;
        int32_t d = b - a;
        while (d > 1800) d -= 3600;
        while (d < -1800) d += 3600;
        return d;
    };
    const int32_t steady = yaw_step(100);
    EXPECT_NEAR(yaw_step(180), steady, 2); // phi fixed at 22
    EXPECT_NEAR(yaw_step(300), steady, 2); // phi fixed at -22
    EXPECT_NEAR(steady, 55, 1);
    EXPECT_NEAR(yaw_step(150), steady * 3 / 2, 2); // phi climbing by 1
    EXPECT_NEAR(yaw_step(230), steady / 2, 2);     // phi falling by 1
    EXPECT_NEAR(yaw_step(245), 0, 2);              // phi falling by 2
}

} // namespace
} // namespace retrace
