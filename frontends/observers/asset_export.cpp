/*
 * Runs the show's start-up work on a host machine, copies the tables it leaves in memory into
 * Asset records, and writes those records out as raw files, texture pictures and a manifest.
 * Collecting ends before writing begins, so the files come from copies and not from the live
 * buffers. The order of collecting matters: some later builders put their results into buffers
 * that already hold start-up tables, so those tables are copied first. The output folder takes its
 * asked name at the last step, and a stop signal or an output error before that leaves nothing
 * behind.
 */
#include "frontends/observers/asset_export.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "frontends/files/output_file.h"
#include "frontends/files/png_writer.h"
#include "frontends/files/stop_signals.h"
#include "fx2d/spans.h"
#include "render3d/render3d.h"
#include "runner/script/script.h"
#include "runner/show.h"
#include "scenes/scenes.h"

namespace retrace::observers {

namespace {

using nlohmann::json;

// Both texts go into the manifest as they stand. They are bare pointers, so they must outlive the
// asset; string literals do.
struct Field {
    const char* name;
    const char* type;
};

// One file of the export: its bytes and how a reader should take them apart.
struct Asset {
    std::string file;
    std::vector<uint8_t> bytes;
    std::string layout;
    // Together with records this describes the defined part of the file, which may be shorter than
    // bytes: the span animation's buffer goes on after its last recorded frame.
    uint32_t record_bytes = 0;
    uint32_t records = 0;
    std::vector<Field> fields;
    std::string note;
};

const std::vector<Field> pixel_fields{{"pixel", "u16 rgb565"}};
const std::vector<Field> path_fields{{"x", "i32"},
                                     {"y", "i32"},
                                     {"z", "i32"},
                                     {"yaw", "i32 tenths of a degree"},
                                     {"pitch", "i32 tenths of a degree"}};
const std::vector<Field> tunnel_fields{{"depth", "u8"}, {"angle", "u8"}};
const std::vector<Field> vertex_fields{{"x", "i16"}, {"y", "i16"}, {"z", "i16"}};

// The result owns its bytes, so a builder that reuses the buffer afterwards cannot change an asset
// already collected. The caller must have n readable bytes at p.
std::vector<uint8_t> copy_bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return {b, b + n};
}

// A buffer's size as the show's buffer plan allocated it.
uint32_t planned_bytes(const Show& s, std::string_view name) {
    for (const PlannedBuffer& b : s.observe.buffer_plan)
        if (name == b.name) return b.size_bytes;
    throw std::logic_error("no buffer " + std::string(name) + " in the plan");
}

// A whole buffer of the plan.
std::vector<uint8_t> buffer_bytes(const Show& s, std::string_view name, const void* p) {
    return copy_bytes(p, planned_bytes(s, name));
}

// Makes the signed layout constants fit the unsigned fields of Asset. A negative value would wrap
// to a huge one, so this is for sizes and counts.
constexpr uint32_t u32(int32_t n) {
    return static_cast<uint32_t>(n);
}

// The name serves both as the key into the buffer plan and as the stem of the file name, so it
// must match the plan exactly. Its "texture_" beginning is also what makes write_assets add a
// picture. Texel (3, 2), for example, is pixel 2*256+3 = 515.
Asset texture(const Show& s, const char* name, const Pixel* p) {
    return {std::string(name) + ".bin",
            buffer_bytes(s, name, p),
            "Texture256: 256 rows of 256 pixels, texel (u, v) at v*256+u",
            sizeof(Pixel),
            texture_pixels,
            pixel_fields,
            ""};
}

// The number of bytes copied is the plan's size of "path_table", whichever table p points to, so
// at least that much must be readable there. The records argument does not shorten the file; it
// tells a reader how many records count.
Asset path_table(const Show& s, const std::string& file, const uint8_t* p, uint32_t records,
                 const std::string& note) {
    return {file,
            buffer_bytes(s, "path_table", p),
            "PathRecord table, one record per scene tick",
            u32(path_record_bytes),
            records,
            path_fields,
            note};
}

std::string offsets_note(int32_t vertices, int32_t faces, int32_t faces_at, int32_t uv_at) {
    return std::to_string(vertices) + " vertices at 0, " + std::to_string(faces) + " faces at " +
           std::to_string(faces_at) + ", uv at " + std::to_string(uv_at);
}

// The bytes go through an OutputFile, which has to be committed to keep its name; an exception
// from the write leaves the function before that.
void write_file(const frontends::OutputFolder& folder, const std::string& name, const void* data,
                size_t size) {
    frontends::OutputFile file(folder.file(name), folder.named(name));
    file.write(data, size);
    file.commit();
}

// The tables the start-up work has built, each buffer whole.
void add_start_up_assets(Show& s, std::vector<Asset>& assets) {
    Buffers& b = s.buffers;
    assets.push_back(texture(s, "texture_a", b.texture_a));
    assets.push_back(texture(s, "texture_a_neg", b.texture_a_neg));
    assets.push_back(texture(s, "texture_b", b.texture_b));
    assets.push_back(texture(s, "texture_b_neg", b.texture_b_neg));
    assets.push_back(texture(s, "texture_c", b.texture_c));
    assets.push_back(texture(s, "texture_d", b.texture_d));
    // One byte per cell, so the record count is simply the buffer's size. Cell (5, 2) is at
    // 2*256+5 = 517.
    assets.push_back({"height_map.bin",
                      buffer_bytes(s, "height_map", b.height_map),
                      "256x256 heights, cell (x, y) at y*256+x (the last fractal layer)",
                      1,
                      planned_bytes(s, "height_map"),
                      {{"height", "u8 0..31"}},
                      ""});
    // The two tables lie back to back, so half the buffer is one record. For a = 2 and b = 3 the
    // index is 515: byte 515 holds the high result and byte 65536+515 = 66051 the low one.
    const uint32_t saturation_table_bytes = planned_bytes(s, "saturation_tables") / 2;
    assets.push_back(
        {"saturation_tables.bin",
         buffer_bytes(s, "saturation_tables", b.saturation_tables),
         "two 256x256 byte tables indexed by a*256+b: high bytes (red) then low bytes (blue)",
         saturation_table_bytes,
         2,
         {{"sat_table_high", "u8[65536]"}, {"sat_table_low", "u8[65536]"}},
         ""});
    // An entry is a depth byte and an angle byte. The counts are derived from the plan: 131072
    // bytes make the 65536 entries of a 256x256 grid.
    constexpr uint32_t tunnel_entry_bytes = 2;
    assets.push_back(
        {"tunnel_table_256.bin", buffer_bytes(s, "tunnel_table_256", b.tunnel_table_256),
         "TunnelEntry per pixel of a 256x256 grid", tunnel_entry_bytes,
         planned_bytes(s, "tunnel_table_256") / tunnel_entry_bytes, tunnel_fields, ""});
    // Has to be copied here, since build_crosses later puts the cross models into this same
    // buffer.
    assets.push_back(
        {"tunnel_table_320.bin", buffer_bytes(s, "tunnel_table_320", b.tunnel_table_320),
         "TunnelEntry per pixel of the 320x240 screen", tunnel_entry_bytes,
         planned_bytes(s, "tunnel_table_320") / tunnel_entry_bytes, tunnel_fields, ""});
    // Record i belongs to tick 300+i, so the last of the 2200 is for tick 2499.
    assets.push_back(path_table(s, "path_table.bin", b.path_table, 2200,
                                "the main path: 2200 records from t = 300"));
    // Has to be copied before build_title_path, which puts its entries at the start of this
    // buffer.
    assets.push_back(path_table(s, "path_table_2.bin", b.path_table_2, 2300,
                                "the circle path: 2300 records from t = 300"));
    // Several models with different element types share this buffer, so no single record layout
    // fits. It is declared as plain bytes and the note says where the offsets are found.
    assets.push_back(
        {"object_store.bin",
         buffer_bytes(s, "object_store", b.object_store),
         "ObjectModels: the cubes, sphere, ring, grid faces and uv sets",
         1,
         planned_bytes(s, "object_store"),
         {{"byte", "u8"}},
         "vertices 3 x i16, faces 3 x i16, VertexUV 2 x i32; offsets in render3d/render3d.h"});
    assets.push_back(
        {"object_store_2.bin",
         buffer_bytes(s, "object_store_2", b.object_store_2),
         "ObjectModel: the torus",
         1,
         planned_bytes(s, "object_store_2"),
         {{"byte", "u8"}},
         offsets_note(torus_vertex_count, torus_face_count, torus_faces_offset, torus_uv_offset)});
    // Slots have a fixed size, so frame n starts at n times the slot size however few spans it
    // holds. A frame of 2 spans uses 4 + 2*8 = 20 bytes of its slot; a reader must go by the count
    // and ignore what follows.
    assets.push_back({"span_animation.bin",
                      buffer_bytes(s, "span_animation", b.span_animation),
                      "SpanList frames in " + std::to_string(span_slot_bytes) +
                          "-byte slots: u32 count, then count x (u32 start byte, u32 length "
                          "bytes)",
                      u32(span_slot_bytes),
                      u32(span_frame_count),
                      {{"count", "u32"}, {"spans", "(u32 start, u32 length)[count]"}},
                      "frames 0.." + std::to_string(span_frame_count - 1) +
                          " recorded; the rest of the buffer is never touched"});
}

// Tables the script builds later, each from its generator (paths into scratch space).
void add_later_assets(Show& s, std::vector<Asset>& assets) {
    Buffers& b = s.buffers;
    // As large as the plan's path_table, because path_table() copies that many bytes from it.
    uint8_t* scratch = host_alloc(s.host, planned_bytes(s, "path_table"));
    if (!scratch) throw ShowExit{1};
    // The path builders write through this pointer, so aiming it at the scratch space keeps them
    // off the show's own path tables.
    s.view.active_path_table = scratch;
    build_path_alt(s);
    assets.push_back(path_table(s, "path_alt.bin", scratch, 2200,
                                "the path of scenes S10 and S11: 2200 records from t = 300"));
    // Reuses the scratch space and overwrites the previous path, which is why that one was copied
    // before this call. Its 2466 records from tick 34 also end at tick 2499.
    build_path_finale(s);
    assets.push_back(path_table(s, "path_finale.bin", scratch, 2466,
                                "the finale's path: 2466 records from t = 34"));
    // The walls and the lid are counted as one run of faces in the note, with the two parts given
    // in brackets.
    build_open_box(s);
    assets.push_back({"object_store_3.bin",
                      buffer_bytes(s, "object_store_3", b.object_store_3),
                      "ObjectModel: the open box",
                      1,
                      planned_bytes(s, "object_store_3"),
                      {{"byte", "u8"}},
                      std::to_string(open_box_vertex_count) + " vertices at 0, " +
                          std::to_string(open_box_wall_faces + open_box_lid_faces) + " faces at " +
                          std::to_string(open_box_faces_offset) + " (" +
                          std::to_string(open_box_wall_faces) + " walls, " +
                          std::to_string(open_box_lid_faces) + " lid), uv at " +
                          std::to_string(open_box_uv_offset)});
    // The models land in tunnel_table_320, so just their own bytes are copied and not the whole
    // buffer, whose remainder is not part of them.
    build_crosses(s);
    constexpr uint32_t cross_model_bytes = u32(cross_vertex_count * vertex_bytes);
    assets.push_back(
        {"cross_models.bin",
         copy_bytes(b.tunnel_table_320, u32(cross_model_count) * cross_model_bytes),
         std::to_string(cross_model_count) + " cross models of " +
             std::to_string(cross_vertex_count) + " vertices",
         cross_model_bytes, u32(cross_model_count), vertex_fields,
         "each record is " + std::to_string(cross_vertex_count) + " vertices of (x, y, z) i16"});
    // Writes into path_table_2, whose circle path must have been collected by now. Again the copy
    // stops at the last entry, each being two u32 offsets, 8 bytes.
    build_title_path(s);
    constexpr uint32_t title_path_entry_bytes = 8;
    assets.push_back({"title_path.bin",
                      copy_bytes(b.path_table_2, title_path_entries * title_path_entry_bytes),
                      "TitlePathEntry: byte offsets into the visible page of the two zoom blocks",
                      title_path_entry_bytes,
                      title_path_entries,
                      {{"name_block", "u32"}, {"presents_block", "u32"}},
                      ""});
}

// Runs the start-up work and collects what it and the later table building make. Throws
// ShowExit when the start-up work fails.
std::vector<Asset> collect_assets(Show& s) {
    std::vector<Asset> assets;
    start_up_steps(s, StartUpUntil::precomputation);
    precompute_before_s4(s);
    // Must come before add_later_assets, which overwrites two of the buffers read here.
    add_start_up_assets(s, assets);
    add_later_assets(s, assets);
    return assets;
}

// The manifest's entry of one file.
json manifest_entry(const Asset& a) {
    // The size is that of the file in bytes and may exceed record_size times count.
    json entry{{"file", a.file},
               {"size", a.bytes.size()},
               {"layout", a.layout},
               {"record_size", a.record_bytes},
               {"count", a.records}};
    entry["fields"] = json::array();
    // Each field becomes an object: the json library reads a braced list of pairs that begin with
    // a string as keys and values.
    for (const Field& f : a.fields) entry["fields"].push_back({{"name", f.name}, {"type", f.type}});
    if (!a.note.empty()) entry["note"] = a.note;
    return entry;
}

// Writes the files into a folder of their own that takes the asked name when all are there.
// A signal that asks the export to end (Ctrl+C, SIGTERM) is acted on between files, so that
// the folder is taken back instead of being left half-filled: false then. Throws OutputError.
bool write_assets(const std::string& dir, const std::vector<Asset>& assets) {
    if (frontends::stop_signal_received()) return false;
    // Leaving the function before commit(), by a return or an exception, destroys this object and
    // with it the unfinished folder.
    frontends::OutputFolder folder(dir);
    json manifest;
    manifest["files"] = json::array();
    std::string error;
    for (const Asset& a : assets) {
        if (frontends::stop_signal_received()) return false;
        write_file(folder, a.file, a.bytes.data(), a.bytes.size());
        folder.written(a.file);
        json entry = manifest_entry(a);
        // With start position 0, rfind tests the beginning of the name and searches no further.
        // Cutting the four characters of ".bin" turns "texture_a.bin" into "texture_a.png".
        if (a.file.rfind("texture_", 0) == 0) {
            const std::string png = a.file.substr(0, a.file.size() - 4) + ".png";
            // The picture writer takes 16-bit pixels, so the raw bytes are copied into a vector of
            // that type. The asset must hold at least texture_pixels pixels.
            std::vector<uint16_t> pixels(texture_pixels);
            std::memcpy(pixels.data(), a.bytes.data(), pixels.size() * sizeof(Pixel));
            // This writer reports failure by its result and a text; throwing it as an OutputError
            // gives it the same way out as a failed raw file.
            if (!frontends::write_png(folder.file(png), pixels.data(), 256, 256, 256, error,
                                      folder.named(png)))
                throw frontends::OutputError(error);
            folder.written(png);
            entry["picture"] = png;
        }
        manifest["files"].push_back(entry);
    }
    // Written last, when the entries of all assets and pictures are complete.
    const std::string text = manifest.dump(2) + "\n";
    write_file(folder, "manifest.json", text.data(), text.size());
    folder.written("manifest.json");
    // The last point at which a signal still discards the export; after commit() the folder stays.
    if (frontends::stop_signal_received()) return false;
    folder.commit();
    return true;
}

// The last line the show printed, without its leading spaces and bullet ("      \u25a0 Not Enough
// Memory ..."): why its start-up stopped, in its own words.
std::string show_words(std::string line) {
    // A line of nothing but blanks has no start and is erased whole, so the result is empty and
    // the caller falls back to the exit code.
    const size_t start = line.find_first_not_of(" \r\n");
    line.erase(0, start == std::string::npos ? line.size() : start);
    if (constexpr std::string_view bullet = "\u25a0 "; line.starts_with(bullet))
        line.erase(0, bullet.size());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

} // namespace

int export_assets(const std::string& dir, const pc::MachineConfig& config, bool quiet) {
    frontends::install_stop_signals(); // noted during the work, acted on before any file is written
    auto machine = std::make_unique<Host>(config);
    // The start-up text is not wanted here, but for the line it stops with.
    std::string last_line;
    // Blank texts are passed over, so line ends printed after a message do not replace it.
    machine->print_sink = [&last_line](const std::string& text) {
        if (text.find_first_not_of(" \r\n") != std::string::npos) last_line = text;
    };
    // Declared after the machine it refers to, so it is destroyed first.
    auto show = std::make_unique<Show>(*machine);
    std::vector<Asset> assets;
    try {
        assets = collect_assets(*show);
    } catch (const ShowExit& e) {
        const std::string why = show_words(last_line);
        if (why.empty())
            std::cerr << "retrace: the start-up work failed (exit code " << e.code << ")\n";
        else
            std::cerr << "retrace: " << why << "\n";
        // The assets are incomplete here, so a ShowExit with code 0 still has to end as a failure:
        // 1 is returned.
        return e.code ? e.code : 1;
    }

    try {
        // By the time false arrives, the folder object inside write_assets has been destroyed, so
        // ending the process by the signal skips no clean-up of it.
        if (!write_assets(dir, assets)) {
            // Once the folder is gone: a signal whose default ends the program ends it so.
            if (const int signal_number = frontends::discarding_signal_received())
                frontends::end_by_signal(signal_number);
            std::cerr << "retrace: stopped; nothing written\n";
            return frontends::interrupted_exit_code;
        }
    } catch (const frontends::OutputError& e) {
        std::cerr << "retrace: " << e.what() << "\n";
        return 1;
    }
    // Quiet silences just this success line; errors are printed regardless.
    if (!quiet)
        std::cout << "retrace: wrote " << assets.size()
                  << " tables, their pictures and manifest.json into " << dir << "\n";
    return 0;
}

} // namespace retrace::observers
