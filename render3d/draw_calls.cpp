// The object drawing calls: transform, uv copy and face loop for one model each, with the
// view globals as the scene set them. A cube is six models, one per face, drawn in the order
// +y, +x, -z, +z, -y, -x; with no depth buffer that order decides what shows.
#include "data/models.h"
#include "render3d/render3d.h"

namespace retrace {

namespace {

void draw_model(Show& s, const uint8_t* vertices, int32_t vertex_count, const uint8_t* uv,
                const uint8_t* faces, int32_t face_count) {
    transform_and_project(s, vertices, vertex_count, s.buffers.projected_vertices);
    copy_vertex_uv(s, uv, vertex_count);
    draw_faces(s, faces, face_count);
}

constexpr CubeFace cube_draw_order[6] = {CubeFace::pos_y, CubeFace::pos_x, CubeFace::neg_z,
                                         CubeFace::pos_z, CubeFace::neg_y, CubeFace::neg_x};

const uint8_t* bytes_of(const void* data) {
    return static_cast<const uint8_t*>(data);
}

} // namespace

void draw_grid_mesh(Show& s, const uint8_t* vertices) {
    draw_model(s, vertices, grid_vertex_count, grid_uv_pulse(s), grid_faces(s), grid_face_count);
}

void draw_grid_mesh_alt_uv(Show& s, const uint8_t* vertices) {
    draw_model(s, vertices, grid_vertex_count, grid_uv_fine(s), grid_faces(s), grid_face_count);
}

void draw_small_cube(Show& s) {
    // The last three faces are wound the other way round, so they take the other mode.
    for (int n = 0; n < 6; ++n) {
        s.view.cull_mode = n < 3 ? 0 : 1;
        draw_grid_mesh(s, small_cube_face(s, cube_draw_order[n]));
    }
}

void draw_large_cube(Show& s) {
    s.view.cull_mode = 99;
    for (CubeFace face : cube_draw_order) draw_grid_mesh(s, large_cube_face(s, face));
}

void draw_cross(Show& s, int32_t model) {
    s.view.current_texture = s.buffers.tunnel_frame;
    draw_model(s, cross_model(s, model), cross_vertex_count, bytes_of(cross_uv),
               bytes_of(cross_faces), cross_face_count);
}

void draw_open_box(Show& s) {
    uint8_t* box = s.buffers.object_store_3;
    const uint8_t* faces = box + open_box_faces_offset;
    transform_and_project(s, box, open_box_vertex_count, s.buffers.projected_vertices);
    copy_vertex_uv(s, box + open_box_uv_offset, open_box_vertex_count);
    s.view.cull_mode = 0;
    draw_faces(s, faces, open_box_wall_faces);
    s.view.cull_mode = 1;
    draw_faces(s, faces + open_box_wall_faces * face_bytes, open_box_lid_faces);
}

void draw_torus(Show& s) {
    s.view.current_texture = s.buffers.texture_a;
    uint8_t* torus = s.buffers.object_store_2;
    draw_model(s, torus, torus_vertex_count, torus + torus_uv_offset, torus + torus_faces_offset,
               torus_face_count);
}

} // namespace retrace
