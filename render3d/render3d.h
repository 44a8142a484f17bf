// The 3D renderer: rotation matrix, transform and projection, the face loop with its
// culling, the affine texture-mapping triangle rasterizer, the model and path generators and
// the drawing calls the scenes use.
//
// Formats, as the records in the buffers hold them (little-endian, any byte offset):
//   vertex            6 bytes: x, y, z int16, object units
//   face              6 bytes: three int16 vertex indices, 0-based
//   VertexUV          8 bytes: u, v int32 in 8.8 texels; bits 8-15 pick the texel, higher
//                     bits are ignored, so textures repeat every 65536 units
//   ProjectedVertex   8 bytes: x int32 screen column in 24.8, y int32 whole screen row
//   PathRecord       20 bytes: x, y, z translation (the negated eye), yaw, pitch (tenths of
//                     a degree), all int32
// Screen: x grows to the right, y downward, z away from the eye; the centre is (160, 120).
// Angles are tenths of a degree (3600 a turn); rotation entries are scaled by 2^15.
//
// State: the view globals in s.view (path_time, path_offset, draw_mode, depth_shift, the
// object offsets, active_path_table, cull_mode, current_texture, rotation_matrix) and the
// rasterizer's gradients in s.raster. Every routine reads what it needs from there.
#pragma once

#include <cstdint>

#include "runner/show.h"

namespace retrace {

// ---- Records ----------------------------------------------------------------------------

struct PathRecord {
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
    int32_t yaw = 0;
    int32_t pitch = 0;
};
inline constexpr int32_t path_record_bytes = 20;
inline constexpr int32_t path_table_records = 3010; // 60200 bytes
PathRecord load_path_record(const uint8_t* table, int32_t index);
void store_path_record(uint8_t* table, int32_t index, const PathRecord& record);

struct ProjectedVertex {
    int32_t x = 0; // 24.8 column
    int32_t y = 0; // whole row
};
inline constexpr int32_t projected_vertex_bytes = 8;
ProjectedVertex load_projected_vertex(const uint8_t* list, int32_t index);

struct VertexUV {
    int32_t u = 0; // 8.8 texels
    int32_t v = 0;
};
inline constexpr int32_t vertex_uv_bytes = 8;
inline constexpr int32_t vertex_bytes = 6;
inline constexpr int32_t face_bytes = 6;

// One corner handed to the rasterizer.
struct TriangleVertex {
    int32_t x = 0; // 24.8 column
    int32_t y = 0; // whole row
    int32_t u = 0; // 8.8 texels
    int32_t v = 0;
};

// ---- Matrix, transform, faces -------------------------------------------------------------

// Writes s.view.rotation_matrix from three angles in tenths of a degree (any int32 value).
void build_rotation_matrix(Show& s, int32_t pitch, int32_t yaw, int32_t roll);

// Places `count` vertices with the PathRecord for path_time and the object offsets, turns
// them with a fresh rotation matrix and projects them; writes `count` ProjectedVertex
// records to `out` in vertex order.
void transform_and_project(Show& s, const uint8_t* vertices, int32_t count, uint8_t* out);

// Copies `count` VertexUV records from `source` into the vertex_uv buffer.
void copy_vertex_uv(Show& s, const uint8_t* source, int32_t count);

// Draws `count` faces from `faces`, corners from projected_vertices and vertex_uv, each
// visible one through draw_textured_triangle, in list order (later faces overwrite).
void draw_faces(Show& s, const uint8_t* faces, int32_t count);

// cull_mode 99: always; 1: corners counter-clockwise on screen; other values: clockwise.
bool face_is_visible(const Show& s, const TriangleVertex& c0, const TriangleVertex& c1,
                     const TriangleVertex& c2);

// ---- Rasterizer -----------------------------------------------------------------------------

// Fills the triangle on the page at back_buffer with texels of current_texture, affine
// mapping. Accepts any int32 corners; never writes outside the 320x240 page.
void draw_textured_triangle(Show& s, TriangleVertex c0, TriangleVertex c1, TriangleVertex c2);

// The work of filling triangles, as the machine is charged for it (host_charge): triangles
// set up (those that reach the page's rows and columns), rows walked, pixels written.
struct TriangleWork {
    uint32_t triangles = 0;
    uint32_t rows = 0;
    uint32_t pixels = 0;
};
// draw_textured_triangle, its work added to `work` instead of charged (draw_faces charges a
// whole list at once).
void fill_triangle(Show& s, TriangleVertex c0, TriangleVertex c1, TriangleVertex c2,
                   TriangleWork& work);
void charge_triangle_work(Show& s, const TriangleWork& work);

// Per-row steps of one edge: dx in 24.8 per row, du and dv in 8.8 units per row.
struct EdgeStep {
    int32_t dx = 0;
    int32_t du = 0;
    int32_t dv = 0;
};
// The two walking sides on the current row: side a runs along the short edges, side b
// along the long edge.
struct SpanSides {
    int32_t xa = 0, ua = 0, va = 0;
    int32_t xb = 0, ub = 0, vb = 0;
};

// From corners sorted by row and the long edge's unclipped steps: sets s.raster.span_du and
// span_dv, or leaves them as they are when the widest row has zero width.
void compute_texture_gradients(Show& s, const TriangleVertex& c0, const TriangleVertex& c1,
                               const EdgeStep& long_edge);
// Span writers for one page row (0..239). The fast one is for triangles with every corner
// within columns 0..320; the clipped one cuts at the page's sides and pre-steps u and v over
// the part left of column 0. Both write at least one pixel unless the span lies off the page.
void draw_span_fast(Show& s, int32_t row, const SpanSides& sides);
void draw_span_clipped(Show& s, int32_t row, const SpanSides& sides);

// ---- Models -----------------------------------------------------------------------------------
//
// Where the models live (byte offsets into their buffers). A GridMesh is a 17x17 vertex grid,
// vertex number row x 17 + column, drawn with the shared grid_faces and one of the two grid
// texture-coordinate sets.

inline constexpr int32_t grid_vertex_count = 289;
inline constexpr int32_t grid_face_count = 512;

enum class CubeFace : uint8_t { pos_y, neg_x, pos_x, neg_z, pos_z, neg_y };
inline constexpr int32_t cube_face_offset(CubeFace face) {
    switch (face) {
    case CubeFace::pos_y:
        return 0;
    case CubeFace::neg_x:
        return 8000;
    case CubeFace::pos_x:
        return 10000;
    case CubeFace::neg_z:
        return 12000;
    case CubeFace::pos_z:
        return 14000;
    case CubeFace::neg_y:
        return 16000;
    }
    return 0;
}

inline constexpr int32_t large_cube_offset = 0;    // object_store
inline constexpr int32_t grid_faces_offset = 1734; // object_store
inline constexpr int32_t grid_uv_pulse_offset = 4806;
inline constexpr int32_t sphere_offset = 20000;
inline constexpr int32_t grid_uv_fine_offset = 22000;
inline constexpr int32_t small_cube_offset = 30000;
inline constexpr int32_t ring_offset = 50000;

inline constexpr int32_t torus_vertex_count = 1089; // object_store_2
inline constexpr int32_t torus_face_count = 2048;
inline constexpr int32_t torus_faces_offset = 6534;
inline constexpr int32_t torus_uv_offset = 18822;

inline constexpr int32_t open_box_vertex_count = 125; // object_store_3
inline constexpr int32_t open_box_wall_faces = 152;
inline constexpr int32_t open_box_lid_faces = 32;
inline constexpr int32_t open_box_faces_offset = 10000;
inline constexpr int32_t open_box_uv_offset = 50000;

inline constexpr int32_t cross_model_count = 20; // tunnel_table_320, 144 bytes each
inline constexpr int32_t cross_vertex_count = 24;
inline constexpr int32_t cross_face_count = 42;

// Vertex lists the scenes draw with draw_grid_mesh / draw_grid_mesh_alt_uv or rebuild:
//   large_cube_face(s, CubeFace::pos_y) is the finale's ground (17x17 on y = 21312);
//   sphere_vertices is written by build_sphere, ring_vertices is where the scenes build the
//   ring (pass it to build_ring as the destination).
uint8_t* large_cube_face(Show& s, CubeFace face);
uint8_t* small_cube_face(Show& s, CubeFace face);
uint8_t* sphere_vertices(Show& s);
uint8_t* ring_vertices(Show& s);
uint8_t* grid_faces(Show& s);
uint8_t* grid_uv_pulse(Show& s);
uint8_t* grid_uv_fine(Show& s);
uint8_t* cross_model(Show& s, int32_t model); // model 0..19

// Six 17x17 faces at destination + cube_face_offset: a = S(i - 8), b = S(j - 8) for column i
// and row j; +y (a, P, b), -x (N, b, a), +x (P, b, a), -z (a, b, N), +z (a, b, P),
// -y (a, N, b).
void build_cube_faces(Show& s, uint8_t* destination, int32_t step, int32_t positive_half,
                      int32_t negative_half);
// Both cubes, the sphere (sets shape_param_a to 12300 and leaves it), grid_faces in
// descending column order and both grid uv sets.
void build_grid_objects(Show& s);
// Radius from shape_param_a; writes sphere_vertices.
void build_sphere(Show& s);
// Tube radius shape_param_a, ring radius shape_param_b; the tube angle starts at window - 17.
void build_ring(Show& s, uint8_t* destination, int32_t window);
enum class GridFaceOrder : uint8_t { descending_columns, ascending_columns };
void build_grid_faces(Show& s, GridFaceOrder order);
// 289 records (u, v) = (i x scale, j x scale) for columns i0..i0+16, rows j0..j0+16.
void build_grid_uv(Show& s, uint8_t* destination, int32_t scale, int32_t first_column,
                   int32_t first_row);
// grid_uv_pulse with a scale that breathes with path_offset (4096..20480).
void pulse_grid_uv(Show& s);
// Ra = shape_param_a, r0 = shape_param_b, Ry = shape_param_c; vertices, faces and uv in
// object_store_2.
void build_torus(Show& s);
void build_open_box(Show& s);
void build_crosses(Show& s);

// ---- Paths --------------------------------------------------------------------------------------

void build_path_circle(Show& s); // path_table_2, 2300 records from t = 300
void build_path_main(Show& s);   // active_path_table, 2200 records from t = 300
void build_path_alt(Show& s);    // active_path_table, 2200 records from t = 300
void build_path_finale(Show& s); // active_path_table, 2466 records from t = 34

// ---- Drawing calls
// --------------------------------------------------------------------------------
//
// Each runs transform, uv copy and face loop for one model with the view globals as the scene
// left them. Globals a call sets keep the value it set last.

void draw_grid_mesh(Show& s, const uint8_t* vertices);        // grid_uv_pulse
void draw_grid_mesh_alt_uv(Show& s, const uint8_t* vertices); // grid_uv_fine
void draw_small_cube(Show& s);           // cull_mode 0 for +y, +x, -z, then 1 for +z, -y, -x
void draw_large_cube(Show& s);           // cull_mode 99
void draw_cross(Show& s, int32_t model); // current_texture := first image of tunnel_frame
void draw_open_box(Show& s);             // walls with cull_mode 0, lid with cull_mode 1
void draw_torus(Show& s);                // current_texture := texture_a

} // namespace retrace
