// The wavetable card's ports, register numbers and control bits: what its driver
// (music/voice_driver.cpp) writes, what the chip (pc/gf1.cpp) decodes, and what their tests
// program. One list on the show's floor, because the show reaches the card only through the
// port functions of runner/host.h and includes nothing of pc/.
#pragma once

#include <cstdint>

namespace retrace {

// Ports, relative to the card's base port (the environment's ULTRASND names it).
namespace gf1_port {
inline constexpr uint16_t mix_control = 0x000;
inline constexpr uint16_t voice_select = 0x102;
inline constexpr uint16_t register_select = 0x103;
inline constexpr uint16_t data_16 = 0x104; // a 16-bit register; an 8-bit access is its low byte
inline constexpr uint16_t data_8 = 0x105;  // an 8-bit register, or the high byte of a 16-bit one
inline constexpr uint16_t memory_data = 0x107; // on-board memory at memory_address_high/low
} // namespace gf1_port

// Register numbers, selected through register_select; a read selects the number | read.
// Registers 0x00 to 0x0D belong to the voice voice_select names.
namespace gf1_register {
inline constexpr uint8_t voice_control = 0x00;
inline constexpr uint8_t frequency_control = 0x01;
inline constexpr uint8_t loop_start_high = 0x02;
inline constexpr uint8_t loop_start_low = 0x03;
inline constexpr uint8_t loop_end_high = 0x04;
inline constexpr uint8_t loop_end_low = 0x05;
inline constexpr uint8_t ramp_rate = 0x06;
inline constexpr uint8_t ramp_start = 0x07;
inline constexpr uint8_t ramp_end = 0x08;
inline constexpr uint8_t current_volume = 0x09;
inline constexpr uint8_t current_address_high = 0x0A;
inline constexpr uint8_t current_address_low = 0x0B;
inline constexpr uint8_t pan = 0x0C;
inline constexpr uint8_t ramp_control = 0x0D;
inline constexpr uint8_t active_voices = 0x0E;
inline constexpr uint8_t memory_address_low = 0x43;
inline constexpr uint8_t memory_address_high = 0x44;
inline constexpr uint8_t reset = 0x4C;
inline constexpr uint8_t read = 0x80;
} // namespace gf1_register

// Voice control (register 0x00) and ramp control (0x0D) bits.
inline constexpr uint8_t gf1_voice_stopped = 0x01;
inline constexpr uint8_t gf1_voice_stop = 0x02;
inline constexpr uint8_t gf1_voice_16bit = 0x04;
inline constexpr uint8_t gf1_voice_loop = 0x08;
inline constexpr uint8_t gf1_voice_bidirectional = 0x10;
inline constexpr uint8_t gf1_voice_backwards = 0x40;
inline constexpr uint8_t gf1_ramp_stopped = 0x01;
inline constexpr uint8_t gf1_ramp_stop = 0x02;
inline constexpr uint8_t gf1_ramp_down = 0x40;

// Reset register (0x4C) bits.
inline constexpr uint8_t gf1_reset_running = 0x01;
inline constexpr uint8_t gf1_reset_output = 0x02;
inline constexpr uint8_t gf1_reset_irq = 0x04;

// Mix control port bits.
inline constexpr uint8_t gf1_mix_line_in_off = 0x01;
inline constexpr uint8_t gf1_mix_output_off = 0x02;
inline constexpr uint8_t gf1_mix_latches_on = 0x08;

} // namespace retrace
