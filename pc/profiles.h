// PCs of the period the show can run as. A profile says what the show's work (WorkKind,
// runner/host.h) costs on that PC: processor cycles per unit for what the processor computes,
// and transfer rates for what a bus carries (main memory, the display card's bus, the sound
// card's ports), whatever the processor's clock. The machine turns the charged units into
// time on its timeline. `today` takes no time for any work: every frame is ready before the
// next retrace, as on any PC of our day. docs/period-machines.md gives each figure's source
// and how sure it is.
//
// Not modelled: caches as such (their effect is folded into the cycles per unit), the picture
// tearing while a present that is slower than a retrace runs (the present's bytes land at
// once; its time is charged to what follows it), and the little work docs/period-machines.md
// lists as left uncharged.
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
    double stencil_pixel = 0;
    double zoom_pixel = 0;
    double grey_pixel = 0;
    double picture_pixel = 0;
    double bank_switch_bios = 0;     // the way into real mode and back, and the BIOS's code
    double bank_switch_function = 0; // the far call and the function's code
    double upload_byte = 0;          // the loop around the port writes
    double timer_interrupt = 0;      // the way in through the extender and out, the handler's code
    double music_channel = 0;        // the player's and the driver's code around the port accesses
};

// What the buses carry, at rates that do not follow the processor's clock.
struct BusRates {
    double memory_clear_mb_per_s = 0; // main memory filled (rep stosd), 10^6 bytes a second
    double memory_copy_mb_per_s = 0;  // main memory to main memory (rep movsd)
    double video_write_mb_per_s = 0;  // main memory into video memory through the card's bus
    double sound_port_write_us = 0;   // one access to a port on the ISA bus (the sound card's,
                                      // the timer's, the interrupt controller's)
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
// Port writes of each timer interrupt of the music: the end of interrupt, and the timer's
// control word and count for the next interval.
inline constexpr double port_writes_per_timer_interrupt = 4;
// Port accesses at the sound card for one channel in a player tick: the voice selected, its
// ramp waited for, its control read, the addresses, pan, frequency and volume written, the
// pauses some registers need, the polls of a ramp still running. On average over the whole
// show with the embedded soundtrack (16 channels, 5509 ticks), 20.5: 327 a tick.
inline constexpr double sound_port_accesses_per_channel = 20.5;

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
