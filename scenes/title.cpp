// S1, the title. Over texture_d (laid out in saved_frame), three strips cut from the title
// image slide in and show texture_a (laid out in the second page) through their shape, each
// carrying a credit line; the group's name and "presents" grow from a point while swinging
// along a path, inverting what they cover. At clock 1504 the picture freezes; the scene
// holds it until 3024 and leaves the last frame in the visible page for the fade.
//
// Layouts: strips are 45 rows of 640 pixels (the image on one half, zeros on the other),
// text strips 15 rows of 256 pixels; title_slide and the path entries are byte offsets.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "data/texts.h"
#include "runner/bytes.h"
#include "runner/int32.h"
#include "runner/runner.h"
#include "scenes/scenes.h"
#include "screen/screen.h"
#include "screen/text.h"
#include "texgen/texgen.h"

namespace retrace {
namespace {

constexpr int strip_width = 640;
constexpr int strip_rows = 45;
constexpr int strip_pixels = strip_width * strip_rows; // 28800
constexpr int text_strip_width = 256;
constexpr int text_strip_rows = 15;
constexpr int text_canvas_pixels = 38400 / 2;

static_assert(title_image_height == strip_rows);

constexpr int32_t main_phase_end = 1504;
constexpr int32_t hold_phase_end = 3024;

void set_text(Show& s, std::size_t credit, int32_t x, int32_t y) {
    s.anim.text_ptr = credit_texts.data() + credit;
    s.text.text_x = x;
    s.text.text_y = y;
}

// A texture as 240 rows of 320: texture row y, then its first 64 pixels again.
void lay_out_texture(Show& s, Pixel* page, const Pixel* texture) {
    host_charge(s.host, WorkKind::copy_byte, page_bytes);
    for (int y = 0; y < page_height; ++y) {
        std::memcpy(page + y * page_width, texture + y * 256, 256 * sizeof(Pixel));
        std::memcpy(page + y * page_width + 256, texture + y * 256, 64 * sizeof(Pixel));
    }
}

} // namespace

void begin_title(Show& s) {
    Buffers& b = s.buffers;
    const uint8_t* image = title_image();
    // Each strip row: the image row widened, the rest and the first 129 pixels cleared; strip
    // c copied from a, strip b turned from it pixel by pixel.
    host_charge(s.host, WorkKind::table_entry, strip_rows * title_image_width + strip_pixels);
    host_charge(s.host, WorkKind::clear_byte,
                strip_rows * (strip_width - title_image_width + 129) * sizeof(Pixel));
    host_charge(s.host, WorkKind::copy_byte, strip_pixels * sizeof(Pixel));
    for (int y = 0; y < strip_rows; ++y) {
        Pixel* row = b.title_strip_a + y * strip_width;
        for (int x = 0; x < title_image_width; ++x) row[x] = image[y * title_image_width + x];
        for (int x = title_image_width; x < strip_width; ++x) row[x] = 0;
        for (int x = 0; x < 129; ++x) row[x] = 0;
    }
    std::memcpy(b.title_strip_c, b.title_strip_a, strip_pixels * sizeof(Pixel));
    for (int i = 0; i < strip_pixels; ++i)
        b.title_strip_b[i] = b.title_strip_a[strip_pixels - 1 - i];

    const auto cut_text_strip = [&](std::size_t credit, Pixel* text_strip) {
        host_charge(s.host, WorkKind::clear_byte, text_canvas_pixels * sizeof(Pixel));
        host_charge(s.host, WorkKind::copy_byte,
                    text_strip_rows * text_strip_width * sizeof(Pixel));
        std::memset(b.text_canvas, 0, text_canvas_pixels * sizeof(Pixel));
        set_text(s, credit, 0, 0);
        draw_text_wide(s, b.text_canvas);
        for (int y = 0; y < text_strip_rows; ++y)
            std::memcpy(text_strip + y * text_strip_width, b.text_canvas + y * strip_width,
                        text_strip_width * sizeof(Pixel));
    };
    cut_text_strip(credit_name, b.text_strip_a);
    cut_text_strip(credit_presents, b.text_strip_b);

    lay_out_texture(s, b.saved_frame, b.texture_d);
    lay_out_texture(s, b.back_buffer + page_pixels, b.texture_a);

    set_text(s, credit_code, 16, 16);
    draw_text_wide(s, b.title_strip_a);
    set_text(s, credit_gfx, 327, 16);
    draw_text_wide(s, b.title_strip_b);
    set_text(s, credit_msx, 16, 16);
    draw_text_wide(s, b.title_strip_c);

    build_title_path(s);

    s.anim.title_slide = 640;
    s.anim.scene_clock = 0;
    s.view.object_offset_x = 256;
    s.view.object_offset_y = 256;
    begin_scene_state(s, ScenePart::title_main);
}

namespace {

void draw_title_frame(Show& s) {
    Buffers& b = s.buffers;
    copy_page(s, b.back_buffer, b.saved_frame);
    const int32_t slide = s.anim.title_slide;
    draw_title_stencil(s, b.title_strip_a, slide, 50);
    draw_title_stencil(s, b.title_strip_c, slide, 150);
    draw_title_stencil(s, b.title_strip_b, 640 - slide, 100);

    const uint8_t* entry = b.path_table_2 + 8 * (s.anim.scene_clock / 8);
    const int32_t sx = s.view.object_offset_x / 256;
    const int32_t sy = s.view.object_offset_y / 256;
    draw_zoom_block(s, b.text_strip_a, load_i32(entry), sx, sy);
    draw_zoom_block(s, b.text_strip_b, load_i32(entry + 4), sx, sy);
}

} // namespace

void build_title_path(Show& s) {
    constexpr uint32_t entries = 188;
    host_charge(s.host, WorkKind::trig_value, 2 * entries);
    uint8_t* entry = s.buffers.path_table_2;
    for (int i = -48; i <= 139; ++i, entry += 8) {
        const int32_t t1 = round_to_int32(std::sin(i * 0.01653469) * 180);
        const int32_t t2 = round_to_int32(std::sin(i * 0.03141592) * 110);
        const int32_t column = 180 - t1;
        store_i32(entry, (120 + t2) * 640 + 2 * column);
        store_i32(entry + 4, (100 - t2) * 640 + 2 * column);
    }
    for (int copy = 0; copy < 10; ++copy, entry += 8) std::memcpy(entry, entry - 8, 8);
}

void draw_title_stencil(Show& s, const Pixel* strip, int32_t offset_bytes, int32_t page_row) {
    host_charge(s.host, WorkKind::stencil_pixel, strip_rows * page_width);
    Pixel* page = s.buffers.back_buffer + page_row * page_width;
    const Pixel* second = page + page_pixels;
    const Pixel* source = strip + offset_bytes / 2;
    for (int y = 0; y < strip_rows; ++y) {
        for (int x = 0; x < page_width; ++x)
            if (source[x] != 0) page[x] = second[x];
        source += strip_width;
        page += page_width;
        second += page_width;
    }
}

// Samples the strip one step in from each corner, u and v in 16.16, so a block of any size
// reads columns 0 to 159 and rows 0 to 14 of the strip. The destination is addressed as the
// page's pixels in a run, so a row that passes the right edge goes on at the next row's
// start; only pixels inside the page's 76800 are ever touched.
void draw_zoom_block(Show& s, const Pixel* strip, int32_t destination_offset_bytes, int32_t sx,
                     int32_t sy) {
    const uint32_t step_u = static_cast<uint32_t>(16776960 / sx);
    const uint32_t step_v = static_cast<uint32_t>(983025 / sy);
    const int32_t width = std::max<int32_t>(1, 160 * sx / 256);
    // Rows outside the page are passed over for nearly nothing.
    host_charge(s.host, WorkKind::zoom_pixel, static_cast<uint32_t>(sy * width));
    Pixel* page = s.buffers.back_buffer;
    int64_t row_start = destination_offset_bytes / 2;
    uint32_t v = 0;
    for (int32_t row = 0; row < sy; ++row, row_start += page_width) {
        v += step_v;
        if (row_start + width <= 0 || row_start >= page_pixels) continue;
        const Pixel* source_row = strip + (v >> 16) * text_strip_width;
        uint32_t u = 0;
        for (int32_t x = 0; x < width; ++x) {
            u += step_u;
            const int64_t i = row_start + x;
            if (source_row[u >> 16] != 0 && i >= 0 && i < page_pixels)
                page[i] = static_cast<Pixel>(~page[i]);
        }
    }
}

bool frame_title(Show& s) {
    if (s.scene.part == ScenePart::title_main) {
        if (s.anim.scene_clock < main_phase_end) {
            draw_title_frame(s);
            return true;
        }
        begin_scene_state(s, ScenePart::title_hold);
    }
    return s.anim.scene_clock < hold_phase_end;
}

void scene_title(Show& s) {
    begin_title(s);
    while (play_frame(s, frame_title)) {
    }
}

} // namespace retrace
