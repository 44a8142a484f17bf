// The object generators: cubes, sphere, ring, torus, open box and crosses, the shared grid
// face list and the grid texture coordinates. Coordinates are computed as integers (floating
// point rounded to nearest, ties to even) and stored as their low 16 bits; the decimal
// constants are the ones the shapes were designed with (0.392699 and 0.196349 stand for
// pi/8 and pi/16), so they are used as written.
#include <cmath>

#include "data/models.h"
#include "render3d/render3d.h"
#include "runner/bytes.h"
#include "runner/int32.h"

namespace retrace {

namespace {

constexpr double eighth_turn_step = 0.392699;    // 16 steps a turn
constexpr double sixteenth_turn_step = 0.196349; // 32 steps a turn

// Values beyond int16 wrap instead of clamping: 40000 is stored as -25536. Every vertex coordinate
// and face index passes through here on its way into a list.
int16_t low16(int32_t value) {
    return static_cast<int16_t>(static_cast<uint16_t>(value));
}
int32_t round_i(double value) {
    return round_to_int32(value);
}

void store_vertex(uint8_t* list, int32_t index, int32_t x, int32_t y, int32_t z) {
    uint8_t* p = list + static_cast<intptr_t>(index) * vertex_bytes;
    store_i16(p, low16(x));
    store_i16(p + 2, low16(y));
    store_i16(p + 4, low16(z));
}
// Faces take the stride vertex_bytes, while draw_open_box skips the wall faces in steps of
// face_bytes, so the two sizes have to stay equal.
void store_face(uint8_t* list, int32_t index, int32_t a, int32_t b, int32_t c) {
    store_vertex(list, index, a, b, c); // same layout: three int16
}
void store_uv(uint8_t* list, int32_t index, uint32_t u, uint32_t v) {
    uint8_t* p = list + static_cast<intptr_t>(index) * vertex_uv_bytes;
    store_u32(p, u);
    store_u32(p + 4, v);
}

} // namespace

// This and the getters below return pointers into the shared buffer, not copies: whatever a
// builder writes through them is what the next draw call reads.
uint8_t* large_cube_face(Show& s, CubeFace face) {
    return s.buffers.object_store + large_cube_offset + cube_face_offset(face);
}
uint8_t* small_cube_face(Show& s, CubeFace face) {
    return s.buffers.object_store + small_cube_offset + cube_face_offset(face);
}
uint8_t* sphere_vertices(Show& s) {
    return s.buffers.object_store + sphere_offset;
}
uint8_t* ring_vertices(Show& s) {
    return s.buffers.object_store + ring_offset;
}
uint8_t* grid_faces(Show& s) {
    return s.buffers.object_store + grid_faces_offset;
}
uint8_t* grid_uv_pulse(Show& s) {
    return s.buffers.object_store + grid_uv_pulse_offset;
}
uint8_t* grid_uv_fine(Show& s) {
    return s.buffers.object_store + grid_uv_fine_offset;
}
// The models lie one after another, spaced by the size of the outline they are turned from. The
// index is not checked, so it must lie in 0 to cross_model_count - 1.
uint8_t* cross_model(Show& s, int32_t model) {
    return s.buffers.tunnel_table_320 + static_cast<intptr_t>(model) * sizeof(cross_outline);
}

// Fills six 17x17 grids, one vertex of each face per pass. Opposite faces get the same a and b and
// differ only in the fixed coordinate, so seen from outside they are wound opposite ways;
// draw_small_cube changes its cull mode halfway for that reason. The faces meet at the edges only
// if each half is 8 steps: 8 * 2664 = 21312.
void build_cube_faces(Show& s, uint8_t* destination, int32_t step, int32_t positive_half,
                      int32_t negative_half) {
    host_charge(s.host, WorkKind::table_entry, 6 * grid_vertex_count);
    const int32_t p = positive_half;
    const int32_t n = negative_half;
    for (int32_t j = 0; j < 17; ++j) {
        for (int32_t i = 0; i < 17; ++i) {
            const int32_t a = low16(wrap_mul(step, i - 8));
            const int32_t b = low16(wrap_mul(step, j - 8));
            const int32_t k = j * 17 + i;
            store_vertex(destination + cube_face_offset(CubeFace::pos_y), k, a, p, b);
            store_vertex(destination + cube_face_offset(CubeFace::neg_x), k, n, b, a);
            store_vertex(destination + cube_face_offset(CubeFace::pos_x), k, p, b, a);
            store_vertex(destination + cube_face_offset(CubeFace::neg_z), k, a, b, n);
            store_vertex(destination + cube_face_offset(CubeFace::pos_z), k, a, b, p);
            store_vertex(destination + cube_face_offset(CubeFace::neg_y), k, a, n, b);
        }
    }
}

void build_grid_objects(Show& s) {
    build_cube_faces(s, s.buffers.object_store + large_cube_offset, 2664, 21312, -21312);
    build_cube_faces(s, s.buffers.object_store + small_cube_offset, 444, 3552, -3552);
    // build_sphere takes its radius from this field, so it has to be set first. It still holds
    // 12300 afterwards, and build_ring and build_torus read the same field as their tube radius.
    s.anim.shape_param_a = 12300;
    build_sphere(s);
    build_grid_faces(s, GridFaceOrder::descending_columns);
    // Column 16 gets 16 * 4095 = 65520, just short of 65536. The fine table below reaches 16 *
    // 20479 = 327664, just short of five times 65536.
    build_grid_uv(s, grid_uv_pulse(s), 4095, 0, 0);
    build_grid_uv(s, grid_uv_fine(s), 20479, 0, 0);
}

// Columns run from pole to pole and rows once round the axis. At i = -8 and 8 the factor t is
// nearly 0, so all 17 rows meet in one point there, at y = 12300 and -12300 for that radius. Rows
// 0 and 16 coincide too, which closes the surface while each keeps its own texture coordinates.
void build_sphere(Show& s) {
    const double radius = s.anim.shape_param_a;
    uint8_t* out = sphere_vertices(s);
    host_charge(s.host, WorkKind::trig_value, 4 * grid_vertex_count);
    for (int32_t j = -8; j <= 8; ++j) {
        for (int32_t i = -8; i <= 8; ++i) {
            const double t = std::cos(i * sixteenth_turn_step) * radius;
            const int32_t x = round_i(std::cos(j * eighth_turn_step) * t);
            const int32_t y = wrap_neg(round_i(std::sin(i * sixteenth_turn_step) * radius));
            const int32_t z = wrap_neg(round_i(std::sin(j * eighth_turn_step) * t));
            store_vertex(out, (j + 8) * 17 + (i + 8), x, y, z);
        }
    }
}

// Rows go round the ring and columns round the tube; both radii must be in the shape parameters
// beforehand.
void build_ring(Show& s, uint8_t* destination, int32_t window) {
    const double tube = s.anim.shape_param_a;
    const double ring = s.anim.shape_param_b;
    host_charge(s.host, WorkKind::trig_value, 4 * grid_vertex_count);
    for (int32_t j = 0; j < 17; ++j) {
        for (int32_t c = 0; c < 17; ++c) {
            // The window picks 17 successive steps round the tube: 17 gives i = 0 to 16, a full
            // turn with its closing point. Raising it by one moves every column on by one step, so
            // column c takes the place column c + 1 had.
            const int32_t i = wrap_add(wrap_sub(window, 17), c);
            const double t = std::sin(i * eighth_turn_step) * tube + ring;
            const int32_t x = round_i(std::cos(j * eighth_turn_step) * t);
            const int32_t y = round_i(std::cos(i * eighth_turn_step) * tube);
            const int32_t z = round_i(std::sin(j * eighth_turn_step) * t);
            store_vertex(destination, j * 17 + c, x, y, z);
        }
    }
}

// Splits each of the 16x16 cells into two triangles, 512 in all. There is one list for all grid
// meshes, so a rebuild changes the drawing order of every one drawn after it.
void build_grid_faces(Show& s, GridFaceOrder order) {
    uint8_t* out = grid_faces(s);
    host_charge(s.host, WorkKind::table_entry, grid_face_count);
    int32_t f = 0;
    for (int32_t n = 0; n < 16; ++n) {
        // The column is the outer loop, so whole columns are drawn in turn, and with no depth
        // buffer later ones cover earlier ones. Descending starts at column 15: its cell in row 1
        // has a = 32 and gives 32, 33, 50 and 32, 50, 49.
        const int32_t i = order == GridFaceOrder::descending_columns ? 15 - n : n;
        for (int32_t j = 0; j < 16; ++j) {
            const int32_t a = j * 17 + i;
            store_face(out, f++, a, a + 1, a + 18);
            store_face(out, f++, a, a + 18, a + 17);
        }
    }
}

void build_grid_uv(Show& show, uint8_t* destination, int32_t scale, int32_t first_column,
                   int32_t first_row) {
    host_charge(show.host, WorkKind::table_entry, grid_vertex_count);
    // Multiplying unsigned makes large products wrap mod 2^32 instead of overflowing, and lets a
    // negative first column or row count backwards.
    const auto s = static_cast<uint32_t>(scale);
    for (int32_t r = 0; r < 17; ++r) {
        for (int32_t c = 0; c < 17; ++c) {
            const auto i = static_cast<uint32_t>(first_column + c);
            const auto j = static_cast<uint32_t>(first_row + r);
            store_uv(destination, r * 17 + c, i * s, j * s);
        }
    }
}

void pulse_grid_uv(Show& s) {
    host_charge(s.host, WorkKind::trig_value, 1);
    // The factor is about 2 pi / 1000, so the scale repeats every 1000 units of path_offset: 20480
    // at 0, 12288 at 250 and 4096 at 500. draw_grid_mesh reads this table, so both cubes pulse
    // with it.
    const int32_t scale = wrap_add(
        round_i(std::cos(static_cast<double>(s.view.path_offset) * 0.00628318) * 8192), 12288);
    build_grid_uv(s, grid_uv_pulse(s), scale, 0, 0);
}

void build_torus(Show& s) {
    const double tube = s.anim.shape_param_a;
    const double ring = s.anim.shape_param_b;
    const double height = s.anim.shape_param_c;
    uint8_t* vertices = s.buffers.object_store_2;
    uint8_t* faces = vertices + torus_faces_offset;
    uint8_t* uv = vertices + torus_uv_offset;
    host_charge(s.host, WorkKind::trig_value, 4 * torus_vertex_count);
    host_charge(s.host, WorkKind::table_entry, torus_face_count + torus_vertex_count);
    for (int32_t j = 0; j <= 32; ++j) {
        // The tube starts 45 degrees before its top, and 32 steps later column 32 falls on column
        // 0 again. Height is separate from the tube radius, so the cross-section can be an
        // ellipse.
        for (int32_t i = -4; i <= 28; ++i) {
            const double t = std::sin(i * sixteenth_turn_step) * tube + ring;
            const int32_t x = round_i(std::cos(j * sixteenth_turn_step) * t);
            const int32_t y = round_i(std::cos(i * sixteenth_turn_step) * height);
            const int32_t z = round_i(std::sin(j * sixteenth_turn_step) * t);
            store_vertex(vertices, j * 33 + (i + 4), x, y, z);
        }
    }
    int32_t f = 0;
    // Each pass lays one strip right round the torus, beginning at the tube's seam; this is also
    // the drawing order.
    for (int32_t c = 0; c < 32; ++c) {
        for (int32_t r = 0; r < 32; ++r) {
            const int32_t a = r * 33 + c;
            store_face(faces, f++, a, a + 1, a + 34);
            store_face(faces, f++, a, a + 34, a + 33);
        }
    }
    for (int32_t j = 0; j <= 32; ++j)
        for (int32_t m = 0; m <= 32; ++m)
            store_uv(uv, j * 33 + m, static_cast<uint32_t>(m * 4095),
                     static_cast<uint32_t>((j + 15) * 4095));
}

void build_open_box(Show& s) {
    uint8_t* vertices = s.buffers.object_store_3;
    uint8_t* faces = vertices + open_box_faces_offset;
    uint8_t* uv = vertices + open_box_uv_offset;
    const auto& edge = box_edge_points;
    host_charge(s.host, WorkKind::table_entry,
                2 * open_box_vertex_count + open_box_wall_faces + open_box_lid_faces);

    // Ring 0 runs once round the square on y = 0, each side from the five edge points; the
    // corners appear twice (4 and 5, 9 and 10, 14 and 15) and vertex 19 lies on vertex 0.
    for (int32_t r = 0; r < 5; ++r) {
        const int32_t y = 500 * r;
        const int32_t base = 20 * r;
        for (int32_t k = 0; k < 5; ++k) {
            store_vertex(vertices, base + k, edge[k][0], y, edge[k][2]);
            store_vertex(vertices, base + 5 + k, 1000, y, edge[k][0]);
            store_vertex(vertices, base + 10 + k, edge[4 - k][0], y, 1000);
            store_vertex(vertices, base + 15 + k, -1000, y, edge[4 - k][0]);
        }
    }
    // The lid is a separate 5x5 grid in the plane of ring 0, with vertices 100 to 124 of its own
    // so that its texture coordinates can differ from the walls'. The end at y = 2000 gets no
    // faces.
    for (int32_t q = 0; q < 5; ++q)
        for (int32_t k = 0; k < 5; ++k)
            store_vertex(vertices, 100 + 5 * q + k, edge[k][0], 0, edge[k][2] + 500 * q);

    int32_t f = 0;
    for (int32_t j = 0; j < 4; ++j) {
        // Nineteen cells suffice because vertex 19 already closes the ring. Cells 4, 9 and 14 join
        // the doubled corners and have no area.
        for (int32_t i = 0; i < 19; ++i) {
            const int32_t a = 20 * j + i;
            store_face(faces, f++, a, a + 1, a + 21);
            store_face(faces, f++, a, a + 21, a + 20);
        }
    }
    // The lid's faces must follow all the wall faces, since draw_open_box draws the two groups
    // separately, with different cull modes.
    for (int32_t q = 0; q < 4; ++q) {
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t a = 100 + 5 * q + k;
            store_face(faces, f++, a, a + 1, a + 6);
            store_face(faces, f++, a, a + 6, a + 5);
        }
    }

    // Duplicated corners share their u, so u runs through 16 cells around the box.
    for (int32_t r = 0; r < 5; ++r) {
        for (int32_t i = 0; i < 20; ++i) {
            // Subtracting the corners passed gives i = 4 and i = 5 both cell 4, and i = 19 cell
            // 16.
            const int32_t cell = i - i / 5;
            store_uv(uv, 20 * r + i, static_cast<uint32_t>(cell * 16383),
                     static_cast<uint32_t>(r * 16383));
        }
    }
    for (int32_t q = 0; q < 5; ++q)
        for (int32_t k = 0; k < 5; ++k)
            store_uv(uv, 100 + 5 * q + k, static_cast<uint32_t>(k * 16383),
                     static_cast<uint32_t>(q * 16383));
}

void build_crosses(Show& s) {
    // A sine and a cosine a model; each vertex turned in floating point, about the cost of one
    // more such value.
    host_charge(s.host, WorkKind::trig_value, cross_model_count * (2 + cross_vertex_count));
    for (int32_t n = 0; n < cross_model_count; ++n) {
        // 200 - 10n steps of 0.03141592 (a hair under pi/100): a full turn for model 0, then
        // 18 degrees less for each further model.
        const double theta = (200 - 10 * n) * 0.03141592;
        const double c = std::cos(theta);
        const double sn = std::sin(theta);
        uint8_t* out = cross_model(s, n);
        for (int32_t k = 0; k < cross_vertex_count; ++k) {
            const double x = cross_outline[k][0];
            const double y = cross_outline[k][1];
            const double z = cross_outline[k][2];
            // Each product is rounded before the sum, which can differ by one from rounding the
            // sum: 0.6 + 0.6 gives 2 here, not 1. The turn is about the y axis, so y is stored
            // unchanged.
            const int16_t xr = low16(round_i(c * x) - round_i(sn * z));
            const int16_t zr = low16(round_i(c * z) + round_i(sn * x));
            store_vertex(out, k, xr, static_cast<int32_t>(y), zr);
        }
    }
}

} // namespace retrace
