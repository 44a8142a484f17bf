// PCs of the period the show can run as. A profile says what the show's work (WorkKind,
// runner/host.h) costs on that PC: processor cycles per unit for what the processor computes,
// and transfer rates for what a bus carries (main memory, the display card's bus, the sound
// card's ports), whatever the processor's clock. The machine turns the charged units into
// time on its timeline. `today` takes no time for any work: every frame is ready before the
// next retrace, as on any PC of our day. docs/period-machines.md gives each figure's source
// and how sure it is.
//
// Not modelled: the music interrupt's own time (a few per cent of a 486 at 50 ticks a second,
// taken from the show on a real PC), the work the scenes do in their own loops outside the
// renderers, caches as such (their effect is folded into the cycles per unit), and the
// picture tearing while a present that is slower than a retrace runs (the present's bytes
// land at once; its time is charged to what follows it).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runner/host.h"

namespace retrace::pc {

// Processor cycles per unit of each kind of work the processor does itself.
struct ProcessorCycles {
    double tunnel_pixel = 0;
    double span_pixel = 0;
    double span_row = 0;
    double triangle = 0;
    double face = 0;
    double vertex = 0;
    double matrix = 0;
    double blend_pixel = 0;
    double invert_pixel = 0;
    double text_pixel = 0;
    double trig_value = 0;
    double table_entry = 0;
    double height_cell = 0;
    double blur_texel = 0;
    double scan_pixel = 0;
    double bank_switch_bios = 0;     // the way into real mode and back, and the BIOS's code
    double bank_switch_function = 0; // the far call and the function's code
    double upload_byte = 0;          // the loop around the port writes
};

// What the buses carry, at rates that do not follow the processor's clock.
struct BusRates {
    double memory_clear_mb_per_s = 0; // main memory filled (rep stosd), 10^6 bytes a second
    double memory_copy_mb_per_s = 0;  // main memory to main memory (rep movsd)
    double video_write_mb_per_s = 0;  // main memory into video memory through the card's bus
    double sound_port_write_us = 0;   // one write to the sound card's ports on the ISA bus
    double display_port_write_us = 0; // one write to the display card's registers
};

struct MachineProfile {
    std::string_view name;   // as --machine takes it
    std::string_view title;  // for people
    double processor_hz = 0; // 0: today's PC, which takes no time for the work
    ProcessorCycles cycles;
    BusRates buses;
};

// Port writes per byte of the sample upload: an address word and the byte, and the two
// address-register selects and the high address once per 16 bytes.
inline constexpr double sound_port_writes_per_upload_byte = 2.0 + 4.0 / 16.0;
// Register writes a bank switch makes at the display card (index and data, twice).
inline constexpr double display_port_writes_per_bank_switch = 4;

// Every profile; the first is today's, the default.
std::span<const MachineProfile> machine_profiles();
const MachineProfile& today_profile();
// The profile of that name, or nullptr.
const MachineProfile* find_machine_profile(std::string_view name);
// "today, 486dx2-66, ..." for messages.
std::string machine_profile_names();
// One line per profile, its name and title, for --machine list.
std::string machine_profile_list();

// Timer clocks each unit of work takes, in 32.32 fixed point (1 << 32 is one clock).
using WorkCosts = std::array<uint64_t, work_kinds>;
WorkCosts work_costs(const MachineProfile& profile);
// The cost of one unit of a kind, in seconds (for the documentation's table and tests).
double work_seconds(const MachineProfile& profile, WorkKind kind);

} // namespace retrace::pc
