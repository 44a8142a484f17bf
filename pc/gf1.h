// Wavetable chip (placeholder interface; the chip unit replaces the inside).
#pragma once

#include <cstddef>
#include <cstdint>

namespace retrace::pc {

struct Gf1 {
    uint32_t active_voices = 14;
};

// Port access, `offset` relative to the card's base port (0x000 to 0x00F, 0x100 to 0x10F).
// `now` is the machine's time in timer clocks; the chip renders its output up to it first.
void gf1_write8(Gf1& chip, uint16_t offset, uint8_t value, uint64_t now);
void gf1_write16(Gf1& chip, uint16_t offset, uint16_t value, uint64_t now);
uint8_t gf1_read8(Gf1& chip, uint16_t offset, uint64_t now);
uint16_t gf1_read16(Gf1& chip, uint16_t offset, uint64_t now);
// Renders output frames up to `now`.
void gf1_render_until(Gf1& chip, uint64_t now);

} // namespace retrace::pc
