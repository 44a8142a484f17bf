/*
 * Captures a running show as one value and puts it back, on the same machine or on another whose
 * blocks have the same sizes. Taking gathers the stream's mark, the machine's memory and the
 * Show's saved state. Restoring on the original pair copies them straight back; elsewhere an
 * address map built from both machines rewrites the pointers the Show and its music keep. The grid
 * at the end decides, from retrace counts alone, at which frame boundaries a snapshot falls due.
 */
#include "frontends/session/show_snapshot.h"

#include <stdexcept>

#include "music/music_state.h"

namespace retrace::frontends {

namespace {

// Every address the Show's state keeps, moved by `map` (an address outside the machine, the
// program's code and embedded data, stays). A pointer added to the Show's groups belongs
// here too: the test of the scout's snapshots finds one left out.
void move_addresses(SavedShow& saved, const pc::AddressMap& map) {
    auto move = [&](auto*& address) { address = map(address); };
    ShowGroups& g = saved.groups;
    Buffers& b = g.buffers;
    move(b.text_canvas);
    move(b.text_strip_a);
    move(b.text_strip_b);
    move(b.title_strip_a);
    move(b.title_strip_c);
    move(b.title_strip_b);
    move(b.texture_d);
    move(b.height_map);
    move(b.back_buffer);
    move(b.saved_frame);
    move(b.projected_vertices);
    move(b.vertex_uv);
    move(b.blur_work);
    move(b.object_store);
    move(b.object_store_2);
    move(b.object_store_3);
    move(b.tunnel_table_256);
    move(b.tunnel_table_320);
    move(b.texture_b);
    move(b.texture_b_neg);
    move(b.texture_a);
    move(b.texture_a_neg);
    move(b.tunnel_frame);
    move(b.texture_c);
    move(b.texture_work);
    move(b.path_table);
    move(b.path_table_2);
    move(b.span_animation);
    move(b.screen_texture);
    move(b.saturation_tables);
    move(b.back_buffer_allocation);
    move(g.anim.text_ptr);
    move(g.display.frame_buffer);
    move(g.display.vga_window);
    move(g.display.vbe_info);
    move(g.display.mode_info);
    move(g.view.active_path_table);
    move(g.view.current_texture);
    move(g.music);
    move(g.module_source.data);
}

// The music's state, in the machine's memory, once its bytes are back there.
void move_addresses(MusicState& m, const pc::AddressMap& map) {
    auto move = [&](auto*& address) { address = map(address); };
    PlayerState& p = m.player;
    move(p.pattern_cursor);
    for (const uint8_t*& address : p.instrument_address) move(address);
    for (const uint8_t*& address : p.pattern_address) move(address);
    move(p.previous_timer_handler.context);
    for (ChannelState& channel : m.channels) move(channel.instrument);
    move(m.module);
}

} // namespace

ShowSnapshot take_show_snapshot(Show& s, [[maybe_unused]] AudioOut* audio,
                                const ShowSnapshot* previous, int step) {
    ShowSnapshot snapshot;
    snapshot.step = step;
    snapshot.show_at = &s;
#ifndef RETRACE_SEEKER_NO_AUDIO_OUT
    if (audio) {
        snapshot.audio = audio->mark();
        snapshot.has_audio = true;
    }
#endif
    snapshot.machine = pc::take_snapshot(s.host, previous ? &previous->machine : nullptr);
    snapshot.show = save_show(s);
    return snapshot;
}

bool fits(const ShowSnapshot& snapshot, const Show& s) {
    const pc::MachineSnapshot& m = snapshot.machine;
    if (m.machine_at == &s.host) return true; // restore_snapshot checks its own blocks
    // The blocks are matched by index, so their count and each size must agree in the same order.
    if (m.allocations.size() != s.host.allocations.size()) return false;
    for (size_t i = 0; i < m.allocations.size(); ++i)
        if (m.allocations[i].size() != s.host.allocations[i].size) return false;
    return true;
}

void restore_show_snapshot(Show& s, [[maybe_unused]] AudioOut* audio,
                           const ShowSnapshot& snapshot) {
    // Both must match: a new Show on the same machine takes the other branch, since addresses of
    // the old Show need moving too.
    if (snapshot.machine.machine_at == &s.host && snapshot.show_at == &s) {
        pc::restore_snapshot(s.host, snapshot.machine);
        restore_show(s, snapshot.show);
    } else {
        if (!fits(snapshot, s)) throw std::logic_error("snapshot of a machine with other blocks");
        pc::AddressMap map = pc::address_map(snapshot.machine, s.host);
        // Covers pointers to the Show itself or into it, which the machines' own blocks do not
        // include.
        map.add(snapshot.show_at, &s, sizeof(Show));
        pc::restore_snapshot(s.host, snapshot.machine, map);
        // Moved in a copy, so the snapshot keeps its own addresses and can be restored again
        // elsewhere.
        SavedShow saved = snapshot.show;
        move_addresses(saved, map);
        restore_show(s, saved);
        // Has to come last: the machine's restore brings these bytes back, and s.music points at
        // them here only once the moved state is in the Show.
        if (s.music) move_addresses(*s.music, map);
    }
#ifndef RETRACE_SEEKER_NO_AUDIO_OUT
    if (audio && snapshot.has_audio) audio->restore(snapshot.audio);
#endif
}

void SnapshotGrid::begin(uint64_t origin, uint32_t retrace_hz) {
    origin_ = origin;
    // At 70 Hz a slot is 140 retraces; a rate of 0 counts as 60, so slot() never divides by zero
    // after this.
    spacing_ = uint64_t{snapshot_spacing_seconds} * (retrace_hz ? retrace_hz : 60);
    previous_ = origin;
}

bool SnapshotGrid::due(uint64_t at, StepStage stage) {
    // With origin 100 and spacing 140, going from 239 to 241 enters slot 1 and is due; 243 is not.
    // Several slots crossed at once give one snapshot.
    const bool crossed = slot(at) > slot(previous_);
    // Moves on at every stage, so a crossing outside the frames stage is used up, not made good at
    // the next frame.
    previous_ = at;
    return crossed && stage == StepStage::frames;
}

} // namespace retrace::frontends
