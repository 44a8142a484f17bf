#include "pc/vga.h"

#include <algorithm>

namespace retrace::pc {

bool parse_video_card(std::string_view name, VideoCard& out) {
    static constexpr std::pair<std::string_view, VideoCard> names[] = {
        {"lfb", VideoCard::lfb},         {"banked", VideoCard::banked},
        {"vga640", VideoCard::vga640},   {"banked480", VideoCard::banked480},
        {"rgb555", VideoCard::rgb555},   {"none", VideoCard::none}};
    for (const auto& [n, c] : names) {
        if (n == name) {
            out = c;
            return true;
        }
    }
    return false;
}

void vga_init(Vga& vga, VideoCard card, uint8_t* conventional_memory) {
    vga.card = card;
    vga.conventional = conventional_memory;
}
void vga_int10(Vga&, RealModeRegisters& r) { r.eax = (r.eax & 0xFFFF0000u) | 0x014F; }
bool vga_call_bios_code(Vga&, uint32_t, RealModeRegisters&) { return false; }
uint8_t* vga_map_physical(Vga&, uint32_t, uint32_t) { return nullptr; }
void vga_port_write(Vga&, uint16_t, uint8_t) {}
uint8_t vga_port_read(Vga&, uint16_t) { return 0; }
void vga_scanout(Vga&, Pixel* picture) { std::fill(picture, picture + page_pixels, Pixel{0}); }

} // namespace retrace::pc
