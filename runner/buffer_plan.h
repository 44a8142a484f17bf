// The show's thirty work buffers: sizes and order of allocation. Kept in a header so that
// tests can set up a Show's buffers without the whole runner.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "runner/host.h"
#include "runner/show.h"

namespace retrace {

struct BufferPlanEntry {
    const char* name;
    uint32_t size_bytes;
};

inline constexpr std::array<BufferPlanEntry, planned_buffers> buffer_plan{{
    {"text_canvas", 38400},      {"text_strip_a", 7680},         {"text_strip_b", 7680},
    {"title_strip_a", 57600},    {"title_strip_c", 57600},       {"title_strip_b", 57600},
    {"texture_d", 131072},       {"height_map", 65536},          {"back_buffer", 307844},
    {"saved_frame", 153600},     {"projected_vertices", 200000}, {"vertex_uv", 20000},
    {"blur_work", 132096},       {"object_store", 200000},       {"object_store_2", 100000},
    {"object_store_3", 100000},  {"tunnel_table_256", 131072},   {"tunnel_table_320", 153600},
    {"texture_b", 131072},       {"texture_b_neg", 131072},      {"texture_a", 131072},
    {"texture_a_neg", 131072},   {"tunnel_frame", 262144},       {"texture_c", 131072},
    {"texture_work", 131072},    {"path_table", 60200},          {"path_table_2", 60200},
    {"span_animation", 1500000}, {"screen_texture", 131072},     {"saturation_tables", 131072},
}};

// Calls f(index, pointer) for every buffer pointer in plan order; the pointer is passed by
// reference with its own type (Pixel* or uint8_t*).
template <typename F> void visit_buffers(Buffers& b, F&& f) {
    f(0, b.text_canvas);
    f(1, b.text_strip_a);
    f(2, b.text_strip_b);
    f(3, b.title_strip_a);
    f(4, b.title_strip_c);
    f(5, b.title_strip_b);
    f(6, b.texture_d);
    f(7, b.height_map);
    f(8, b.back_buffer);
    f(9, b.saved_frame);
    f(10, b.projected_vertices);
    f(11, b.vertex_uv);
    f(12, b.blur_work);
    f(13, b.object_store);
    f(14, b.object_store_2);
    f(15, b.object_store_3);
    f(16, b.tunnel_table_256);
    f(17, b.tunnel_table_320);
    f(18, b.texture_b);
    f(19, b.texture_b_neg);
    f(20, b.texture_a);
    f(21, b.texture_a_neg);
    f(22, b.tunnel_frame);
    f(23, b.texture_c);
    f(24, b.texture_work);
    f(25, b.path_table);
    f(26, b.path_table_2);
    f(27, b.span_animation);
    f(28, b.screen_texture);
    f(29, b.saturation_tables);
}

// Allocates the buffers in plan order; false as soon as one allocation fails (the buffers
// before it stay allocated, as nothing is ever freed).
inline bool allocate_buffers(Show& s) {
    bool ok = true;
    visit_buffers(s.buffers, [&](int index, auto*& pointer) {
        if (!ok) return;
        uint8_t* p = host_alloc(s.host, buffer_plan[index].size_bytes);
        if (!p) {
            ok = false;
            return;
        }
        pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(p);
        s.observe.buffer_plan[static_cast<size_t>(index)] = {buffer_plan[index].name,
                                                             buffer_plan[index].size_bytes};
    });
    s.buffers.back_buffer_allocation = s.buffers.back_buffer;
    // The transform reads the path table through this address; scenes turn it elsewhere.
    s.view.active_path_table = s.buffers.path_table;
    return ok;
}

} // namespace retrace
