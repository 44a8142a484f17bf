#include "pc/gf1.h"

namespace retrace::pc {

void gf1_write8(Gf1&, uint16_t, uint8_t, uint64_t) {}
void gf1_write16(Gf1&, uint16_t, uint16_t, uint64_t) {}
uint8_t gf1_read8(Gf1&, uint16_t, uint64_t) { return 0xFF; }
uint16_t gf1_read16(Gf1&, uint16_t, uint64_t) { return 0xFFFF; }
void gf1_render_until(Gf1&, uint64_t) {}

} // namespace retrace::pc
