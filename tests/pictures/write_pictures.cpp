// write_pictures: draws the generated textures, the tunnels and the show's models alone,
// and writes them as PNG files for a person to look at, into the folder given (by default
// <build>/pictures/). The pictures of the running show come from the program itself
// (`retrace --headless --frames DIR`) or from `show_record --pictures DIR`.
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "data/models.h"
#include "fx2d/tunnel.h"
#include "support/png.h"
#include "support/scene3d.h"

namespace retrace {
namespace {

std::string folder;
bool failed = false;

void save(const std::string& name, const Pixel* pixels, int width, int height) {
    const std::string path = folder.empty() ? testing::picture_path(name) : folder + "/" + name;
    if (testing::write_png_rgb565(path, pixels, width, height, width)) return;
    std::cerr << "write_pictures: cannot write " << path << "\n";
    failed = true;
}

void textures() {
    testing::TestShow t;
    Show& s = t.s();
    make_textures(s);
    const Buffers& b = s.buffers;
    const std::pair<const char*, const Pixel*> pictures[] = {
        {"texture_a.png", b.texture_a},         {"texture_b.png", b.texture_b},
        {"texture_c.png", b.texture_c},         {"texture_d.png", b.texture_d},
        {"texture_a_neg.png", b.texture_a_neg},
    };
    for (const auto& [name, pixels] : pictures) save(name, pixels, 256, 256);
    // Two by two, to see the seams.
    std::vector<Pixel> tiled(512 * 512);
    for (const auto& [name, pixels] : pictures) {
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 512; ++x) tiled[y * 512 + x] = pixels[(y & 255) * 256 + (x & 255)];
        save(std::string("tiled_") + name, tiled.data(), 512, 512);
    }
    save("title_strip_a.png", b.title_strip_a, 320, 45);
}

void tunnels() {
    testing::TestShow t;
    Show& s = t.s();
    make_textures(s);
    build_tunnel_tables(s);
    s.anim.fx_phase = 40;
    render_tunnel_screen(s);
    save("tunnel.png", s.buffers.back_buffer, 320, 240);
    render_tunnel_images(s);
    render_tunnel_window(s);
    save("tunnel_frame.png", s.buffers.tunnel_frame, 256, 512);
}

// Pictures of the models with the show's own textures. The crosses wear texture_c copied
// into the first tunnel image, standing in for the tunnel the finale renders there.
void models() {
    testing::Scene3D f;
    Show& s = f.s;
    make_textures(s);
    std::memcpy(s.buffers.tunnel_frame, s.buffers.texture_c, texture_pixels * sizeof(Pixel));
    const auto save_page = [&](const std::string& name) {
        save(name, s.buffers.back_buffer, page_width, page_height);
    };

    f.clear();
    testing::look_at_origin(s, 3000, 9000, -7000, -12000);
    s.view.path_time = 3000 * 20;
    s.view.path_offset = 0;
    s.view.current_texture = s.buffers.texture_c;
    draw_small_cube(s);
    save_page("render3d_small_cube.png");

    f.clear();
    s.view.path_time = 0;
    s.view.current_texture = s.buffers.texture_b;
    draw_large_cube(s);
    save_page("render3d_large_cube_inside.png");

    f.clear();
    testing::look_at_origin(s, 3001, 12000, -15000, -30000);
    s.view.path_time = 3001 * 20;
    s.view.cull_mode = 1; // as the scenes draw it: its faces run counter-clockwise outside
    s.view.current_texture = s.buffers.texture_a;
    draw_grid_mesh_alt_uv(s, sphere_vertices(s));
    save_page("render3d_sphere.png");

    f.clear();
    // The eye stays near enough that no turned coordinate leaves the 16-bit range the
    // matrix products are sized for.
    testing::look_at_origin(s, 3002, 0, -40000, -10000);
    s.view.path_time = 3002 * 20;
    s.view.depth_shift = 14;
    s.view.cull_mode = 1;
    draw_torus(s);
    s.view.depth_shift = 15;
    save_page("render3d_torus.png");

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
    save_page("render3d_crosses.png");
}

} // namespace
} // namespace retrace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::cerr << "write_pictures: usage: write_pictures [DIR]\n";
        return 2;
    }
    if (argc == 2) {
        retrace::folder = argv[1];
        std::error_code ec;
        std::filesystem::create_directories(retrace::folder, ec);
        if (ec) {
            std::cerr << "write_pictures: cannot create folder " << retrace::folder << ": "
                      << ec.message() << "\n";
            return 1;
        }
    }
    retrace::textures();
    retrace::tunnels();
    retrace::models();
    return retrace::failed ? 1 : 0;
}
