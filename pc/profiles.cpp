// The profiles' figures. Cycles are per unit of work on that processor, caches and memory
// waits folded in (so the same loop costs a DX4 more cycles than a DX2 where it waits on the
// same 33 MHz memory); rates are sustained, not burst. Where each comes from and how sure it
// is: docs/period-machines.md.
#include "pc/profiles.h"

#include <cmath>

#include "pc/pit.h"

namespace retrace::pc {

namespace {

// clang-format off
constexpr MachineProfile profiles[] = {
    {"today", "today's PC: the drawing takes no time (the default)", 0, {}, {}},
    {"486dx2-66", "486DX2 at 66 MHz (33 MHz memory bus), local-bus (VLB) display card",
     66.667e6,
     {.tunnel_pixel = 12, .span_pixel = 10, .span_row = 35, .triangle = 600, .face = 80,
      .vertex = 350, .matrix = 2400, .blend_pixel = 20, .invert_pixel = 5, .text_pixel = 3,
      .trig_value = 300, .table_entry = 5, .height_cell = 200, .blur_texel = 60,
      .scan_pixel = 3.5, .stencil_pixel = 16, .zoom_pixel = 15, .grey_pixel = 18,
      .picture_pixel = 30, .bank_switch_bios = 3000, .bank_switch_function = 150,
      .upload_byte = 25, .timer_interrupt = 400, .music_channel = 300},
     {.memory_clear_mb_per_s = 40, .memory_copy_mb_per_s = 25, .video_write_mb_per_s = 25,
      .sound_port_write_us = 0.8, .display_port_write_us = 0.2}},
    {"486dx4-100", "486DX4 at 100 MHz (33 MHz memory bus), local-bus (VLB) display card",
     100e6,
     {.tunnel_pixel = 15, .span_pixel = 11, .span_row = 36, .triangle = 610, .face = 85,
      .vertex = 355, .matrix = 2420, .blend_pixel = 26, .invert_pixel = 7, .text_pixel = 3,
      .trig_value = 300, .table_entry = 5.5, .height_cell = 205, .blur_texel = 65,
      .scan_pixel = 5, .stencil_pixel = 19, .zoom_pixel = 17, .grey_pixel = 23,
      .picture_pixel = 35, .bank_switch_bios = 3200, .bank_switch_function = 160,
      .upload_byte = 30, .timer_interrupt = 420, .music_channel = 310},
     {.memory_clear_mb_per_s = 40, .memory_copy_mb_per_s = 25, .video_write_mb_per_s = 25,
      .sound_port_write_us = 0.8, .display_port_write_us = 0.2}},
    {"pentium-90", "Pentium at 90 MHz (60 MHz memory bus), PCI display card",
     90e6,
     {.tunnel_pixel = 6, .span_pixel = 5, .span_row = 20, .triangle = 520, .face = 40,
      .vertex = 200, .matrix = 800, .blend_pixel = 9, .invert_pixel = 3, .text_pixel = 1.5,
      .trig_value = 110, .table_entry = 2.5, .height_cell = 80, .blur_texel = 25,
      .scan_pixel = 1.5, .stencil_pixel = 6, .zoom_pixel = 7, .grey_pixel = 8,
      .picture_pixel = 13, .bank_switch_bios = 2500, .bank_switch_function = 100,
      .upload_byte = 15, .timer_interrupt = 250, .music_channel = 150},
     {.memory_clear_mb_per_s = 80, .memory_copy_mb_per_s = 50, .video_write_mb_per_s = 40,
      .sound_port_write_us = 0.8, .display_port_write_us = 0.15}},
    {"pentium-166", "Pentium at 166 MHz (66 MHz memory bus), PCI display card",
     166e6,
     {.tunnel_pixel = 7, .span_pixel = 5.5, .span_row = 21, .triangle = 525, .face = 42,
      .vertex = 205, .matrix = 810, .blend_pixel = 11, .invert_pixel = 4, .text_pixel = 1.5,
      .trig_value = 110, .table_entry = 2.6, .height_cell = 82, .blur_texel = 27,
      .scan_pixel = 2, .stencil_pixel = 7, .zoom_pixel = 8, .grey_pixel = 10,
      .picture_pixel = 15, .bank_switch_bios = 2600, .bank_switch_function = 110,
      .upload_byte = 18, .timer_interrupt = 260, .music_channel = 155},
     {.memory_clear_mb_per_s = 90, .memory_copy_mb_per_s = 60, .video_write_mb_per_s = 50,
      .sound_port_write_us = 0.8, .display_port_write_us = 0.15}},
};
// clang-format on

double per_byte_seconds(double mb_per_s) {
    // A rate of 0 or less gives 0 seconds a byte instead of a division by zero. At 40 MB/s a byte
    // takes 1 / 40e6 s, or 25 ns.
    return mb_per_s > 0 ? 1.0 / (mb_per_s * 1e6) : 0;
}

} // namespace

// The span views the constant table, so it and the names within it hold for the whole run of the
// program.
std::span<const MachineProfile> machine_profiles() {
    return profiles;
}

// Taken by position, not by name: the "today" entry has to stay first in the table.
const MachineProfile& today_profile() {
    return profiles[0];
}

// The name must match exactly, letter case included. The result points into the constant table, so
// the caller does not own it; an unknown name gives nullptr.
const MachineProfile* find_machine_profile(std::string_view name) {
    for (const MachineProfile& p : profiles)
        if (p.name == name) return &p;
    return nullptr;
}

std::string machine_profile_names() {
    std::string out;
    for (const MachineProfile& p : profiles) {
        // The string is empty only before the first name, so the separator falls between names and
        // none trails at the end.
        if (!out.empty()) out += ", ";
        out += p.name;
    }
    return out;
}

std::string machine_profile_list() {
    std::string out;
    for (const MachineProfile& p : profiles) {
        std::string line = "  " + std::string(p.name);
        // Pads the indent and name to 15 columns so that the titles line up. The longest name,
        // "pentium-166", takes 2 + 11 = 13 and leaves two spaces. resize cuts as well as pads, so
        // a name of more than 13 characters would lose its end.
        line.resize(15, ' ');
        out += line + std::string(p.title) + "\n";
    }
    return out;
}

// Adds up to two parts: the processor's cycles divided by its clock, and bus or port time that
// does not depend on that clock. Both are in seconds, so they can be summed whatever the profile.
double work_seconds(const MachineProfile& p, WorkKind kind) {
    // A clock of 0 marks the profile whose work is free. Returning here makes bus and port work
    // free too, and keeps the division by processor_hz below from meeting a zero.
    if (p.processor_hz <= 0) return 0;
    const ProcessorCycles& c = p.cycles;
    const BusRates& b = p.buses;
    const auto cycles = [&p](double n) { return n / p.processor_hz; };
    // Both ways of switching banks make the same register writes: 4 at 0.2 us are 0.8 us on the
    // 486 profiles, and 4 at 0.15 us are 0.6 us on the Pentiums.
    const double bank_switch_ports =
        display_port_writes_per_bank_switch * b.display_port_write_us * 1e-6;
    // Takes a count of accesses, which may be a fraction since some are averages per unit, and
    // turns microseconds into seconds.
    const auto isa_ports = [&b](double accesses) {
        return accesses * b.sound_port_write_us * 1e-6;
    };
    // There is no default label, so a compiler that checks switches over enumerations can point
    // out a kind left without a case.
    switch (kind) {
    case WorkKind::tunnel_pixel:
        return cycles(c.tunnel_pixel);
    case WorkKind::span_pixel:
        return cycles(c.span_pixel);
    case WorkKind::span_row:
        return cycles(c.span_row);
    case WorkKind::triangle:
        return cycles(c.triangle);
    case WorkKind::face:
        return cycles(c.face);
    case WorkKind::vertex:
        return cycles(c.vertex);
    case WorkKind::matrix:
        return cycles(c.matrix);
    case WorkKind::blend_pixel:
        return cycles(c.blend_pixel);
    case WorkKind::invert_pixel:
        return cycles(c.invert_pixel);
    case WorkKind::text_pixel:
        return cycles(c.text_pixel);
    case WorkKind::clear_byte:
        return per_byte_seconds(b.memory_clear_mb_per_s);
    case WorkKind::copy_byte:
        return per_byte_seconds(b.memory_copy_mb_per_s);
    case WorkKind::present_byte:
        return per_byte_seconds(b.video_write_mb_per_s);
    case WorkKind::bank_switch_bios:
        return cycles(c.bank_switch_bios) + bank_switch_ports;
    case WorkKind::bank_switch_function:
        return cycles(c.bank_switch_function) + bank_switch_ports;
    // The ports outweigh the processor here: on the 486dx2-66, 25 cycles are about 0.375 us, while
    // 2.25 port writes at 0.8 us are 1.8 us, together about 2.18 us a byte.
    case WorkKind::upload_byte:
        return cycles(c.upload_byte) + isa_ports(sound_port_writes_per_upload_byte);
    case WorkKind::trig_value:
        return cycles(c.trig_value);
    case WorkKind::table_entry:
        return cycles(c.table_entry);
    case WorkKind::height_cell:
        return cycles(c.height_cell);
    case WorkKind::blur_texel:
        return cycles(c.blur_texel);
    case WorkKind::scan_pixel:
        return cycles(c.scan_pixel);
    case WorkKind::stencil_pixel:
        return cycles(c.stencil_pixel);
    case WorkKind::zoom_pixel:
        return cycles(c.zoom_pixel);
    case WorkKind::grey_pixel:
        return cycles(c.grey_pixel);
    case WorkKind::picture_pixel:
        return cycles(c.picture_pixel);
    case WorkKind::timer_interrupt:
        return cycles(c.timer_interrupt) + isa_ports(port_writes_per_timer_interrupt);
    // On the 486dx2-66 this is 300 cycles, about 4.5 us, plus 20.5 accesses at 0.8 us, 16.4 us:
    // about 20.9 us for a channel in one tick.
    case WorkKind::music_channel:
        return cycles(c.music_channel) + isa_ports(sound_port_accesses_per_channel);
    // No work is charged under this value; it leaves the switch and costs 0, as would a number
    // that matches no case.
    case WorkKind::count:
        break;
    }
    return 0;
}

// Works out the table once per profile, so that charging work needs only integer arithmetic on the
// timer's clocks. For the "today" profile every entry is 0.
WorkCosts work_costs(const MachineProfile& profile) {
    WorkCosts costs{};
    constexpr double one_clock = 4294967296.0; // 1 << 32
    // The index is the numeric value of the WorkKind, so the kinds must be numbered from 0 without
    // gaps for each to find its own entry.
    for (int k = 0; k < work_kinds; ++k) {
        const double clocks = work_seconds(profile, static_cast<WorkKind>(k)) * timer_clock_hz;
        // The fraction matters: a tunnel pixel on the 486dx2-66 takes about 0.215 timer clocks,
        // which whole clocks would round to 0. Scaled by 2^32 it is about 922 million. Rounding to
        // nearest rather than cutting off keeps the error to half a unit in the last place.
        costs[static_cast<size_t>(k)] = static_cast<uint64_t>(std::nearbyint(clocks * one_clock));
    }
    return costs;
}

} // namespace retrace::pc
