// The interval timer's input clock, ports and control word: what the show's pacer and timer
// routines count and write, what the timer (pc/pit.cpp) decodes, and what their tests
// program. On the show's floor, because the show reaches the timer only through the port
// functions of runner/host.h.
#pragma once

#include <cstdint>

namespace retrace {

// The timer's input clock: what a count divides, and the virtual PC's unit of time.
inline constexpr uint32_t pit_input_clock_hz = 1193180; // 1234DCh

namespace pit_port {
inline constexpr uint16_t counter0 = 0x40;
inline constexpr uint16_t control = 0x43;
} // namespace pit_port

// Control word: bits 7-6 the channel, 5-4 how the count is accessed, 3-1 the mode, 0 BCD.
namespace pit_access {
inline constexpr uint8_t latch = 0;    // freeze the count for the next reads; nothing else changes
inline constexpr uint8_t low = 1;      // the low byte only
inline constexpr uint8_t high = 2;     // the high byte only
inline constexpr uint8_t low_high = 3; // the low byte, then the high byte
} // namespace pit_access

namespace pit_mode {
inline constexpr uint8_t rate_generator = 2;
inline constexpr uint8_t square_wave = 3;
} // namespace pit_mode

inline constexpr uint8_t pit_control_word(uint8_t channel, uint8_t access, uint8_t mode) {
    return static_cast<uint8_t>(channel << 6 | access << 4 | mode << 1);
}
inline constexpr uint8_t pit_control_channel(uint8_t word) {
    return static_cast<uint8_t>(word >> 6);
}
inline constexpr uint8_t pit_control_access(uint8_t word) {
    return static_cast<uint8_t>((word >> 4) & 3);
}
inline constexpr uint8_t pit_control_mode(uint8_t word) {
    return static_cast<uint8_t>((word >> 1) & 7);
}

} // namespace retrace
