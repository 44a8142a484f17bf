// The display adapter: video memory, the 64 KiB bank window at A0000h, the CRTC registers,
// the display BIOS (int 10h: mode 03h text and the VBE 2.0 functions) over a configurable
// list of modes, and scanout, the 320x240 picture a monitor shows.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "runner/host.h"
#include "runner/types.h"

namespace retrace::pc {

// Mode lists a user can choose for the virtual display BIOS.
enum class VideoCard : uint8_t { lfb, banked, vga640, banked480, rgb555, none };
// Parses a preset name ("lfb", "banked", ...); false if unknown.
bool parse_video_card(std::string_view name, VideoCard& out);

struct Vga {
    VideoCard card = VideoCard::lfb;
    std::vector<uint8_t> video_memory = std::vector<uint8_t>(2u << 20);
    uint8_t* conventional = nullptr; // the machine's first MiB (window at A0000h, BIOS data)
    uint16_t current_mode = 0x03;    // BIOS mode number, 0x03 = 80x25 text
    uint16_t current_vbe_mode = 0;   // with bit 14 for a linear frame buffer
    uint8_t crtc_index = 0;
    uint8_t crtc_max_scan_line = 0;
    uint32_t bank = 0;               // window position in 64 KiB units
    uint32_t scan_line_bytes = 640;
};

// Physical address of the linear frame buffer.
inline constexpr uint32_t lfb_physical_address = 0xE0000000u;

void vga_init(Vga& vga, VideoCard card, uint8_t* conventional_memory);
// int 10h with the registers as the caller passed them; fills them as the BIOS leaves them.
void vga_int10(Vga& vga, RealModeRegisters& registers);
// A far call into BIOS code at a linear address; false if no BIOS routine lies there.
bool vga_call_bios_code(Vga& vga, uint32_t linear_address, RealModeRegisters& registers);
// Maps physical memory of the frame buffer; nullptr if the range is not video memory.
uint8_t* vga_map_physical(Vga& vga, uint32_t physical_address, uint32_t size_bytes);
void vga_port_write(Vga& vga, uint16_t port, uint8_t value);
uint8_t vga_port_read(Vga& vga, uint16_t port);
// The picture on the monitor now: 320x240 RGB565 (black in text mode).
void vga_scanout(Vga& vga, Pixel* picture);

} // namespace retrace::pc
