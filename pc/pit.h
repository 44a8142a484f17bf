// Channel 0 of the programmable interval timer: input clock 1193180 Hz, counting down from a
// programmed count and raising IRQ 0 each time it passes through its terminal count. Modes 2
// (rate generator) and 3 (square wave) both interrupt once per count; a count of 0 means
// 65536. The control word restarts the channel: it waits for its count and starts counting
// from the moment the count is complete. The count latch (control word 00h) freezes the
// current count for the next two reads of port 40h. Ports and control word fields are named
// in runner/pit_registers.h, which the music's timer routines and the tests use too.
//
// Not emulated:
// - channels 1 and 2 (memory refresh, the speaker): their control words are ignored and
//   their ports read FFh;
// - modes 0, 1, 4 and 5: the mode is kept, but every mode counts as a rate generator;
// - BCD counting (control word bit 0), the read-back command and its status byte;
// - mode 3's count as read: it falls by one per clock as in mode 2, where a real counter
//   falls by two twice a period;
// - the output line itself: only the moment of each interrupt.
#pragma once

#include <cstdint>

#include "runner/pit_registers.h"

namespace retrace::pc {

inline constexpr uint32_t timer_clock_hz = pit_input_clock_hz;

struct Pit {
    // Programming state of port 43h / 40h.
    uint8_t mode = pit_mode::square_wave;
    uint8_t access = pit_access::low_high;
    bool expect_high = false; // the next write of a lo/hi pair is the high byte
    uint8_t low_byte = 0;
    uint32_t reload = 65536; // clocks per interrupt
    bool running = true;
    uint64_t period_start = 0;   // clock at which the current count began
    uint32_t pending_reload = 0; // a count written while running, used from the next reload
    // Latch.
    bool latched = false;
    uint16_t latch_value = 0;
    bool read_high = false; // the next read of a latched / lo-hi value is the high byte
};

// Clock at which the next terminal count falls (never before `now` + 1 if just started).
uint64_t pit_next_interrupt(const Pit& pit);
// The terminal count at `clock` has been reached: the count reloads.
void pit_terminal_count(Pit& pit, uint64_t clock);
void pit_write(Pit& pit, uint16_t port, uint8_t value, uint64_t now);
uint8_t pit_read(Pit& pit, uint16_t port, uint64_t now);
// The current count at `now` (1..reload, as the counter shows it).
uint32_t pit_current_count(const Pit& pit, uint64_t now);

} // namespace retrace::pc
