// The display adapter: video memory, the 64 KiB bank window at A0000h, the CRTC registers,
// the display BIOS (int 10h: mode 03h text and the VBE 2.0 functions) over a configurable
// list of modes, and scanout, the 320x240 picture a monitor shows.
//
// Memory model. Video memory is a 2 MiB array. The linear frame buffer maps it directly at
// lfb_physical_address. The bank window is the 64 KiB at A0000h of the machine's
// conventional memory: while a banked mode is set, the window holds the bank selected last
// and is the truth for those bytes; a bank switch (and leaving the mode) writes the window
// back to video memory and loads the new bank. Scanout reads through the window for the
// selected bank, so it always shows what was last written.
//
// The BIOS keeps its data in the ROM area at C0000h: the OEM strings, the mode list that the
// controller info block points at, and the protected-mode interface table. The table's
// set-window entry is no code: a far call to its address is served by vga_call_bios_code.
//
// Not emulated:
// - text on screen: mode 03h shows black (no font, characters or cursor); of int 10h only
//   function 00h with mode 03h and the VBE functions are served;
// - the DAC: an 8-bit mode shows each index as a grey level (4F08h and 4F09h unanswered);
// - the VGA's other registers (sequencer, graphics and attribute controllers, the input
//   status at 3DAh, which reads FFh: the retrace is waited for through the host), and the
//   planar memory of the unchained 256-colour modes;
// - of the CRTC, all but the maximum scan line (09h): the others are kept but change
//   nothing, so there is no display start, offset or panning (4F07h unanswered either);
// - VBE 4F04h (state save and restore) and 4F0Bh;
// - the picture changing during a frame: scanout takes the whole of it at each retrace.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "pc/zeroed_bytes.h"
#include "runner/host.h"
#include "runner/types.h"

namespace retrace::pc {

// Mode lists a user can choose for the virtual display BIOS.
//   lfb        320x240, 320x480 and 640x480 RGB565, each linear and banked, with the 8-bit,
//              15-bit and 24/32-bit modes a BIOS lists beside them
//   banked     the same list without a linear frame buffer
//   vga640     only 640x480 RGB565, linear only
//   banked480  only 320x480 RGB565, banked only
//   lfb480     only 320x480 RGB565, linear only
//   banked640  only 640x480 RGB565, banked only
//   rgb555     only 5:5:5 modes
//   none       no VBE BIOS at all (4F00h is not answered)
enum class VideoCard : uint8_t { lfb, banked, vga640, banked480, lfb480, banked640, rgb555, none };
// Parses a preset name ("lfb", "banked", ...); false if unknown.
bool parse_video_card(std::string_view name, VideoCard& out);
std::string_view video_card_name(VideoCard card);

// One mode of the BIOS's list, as its mode information block describes it.
struct VbeMode {
    uint16_t number = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t bits_per_pixel = 0;
    uint8_t memory_model = 6; // 4 packed pixel (8-bit), 6 direct colour
    uint8_t red_size = 0;
    uint8_t red_position = 0;
    uint8_t green_size = 0;
    uint8_t green_position = 0;
    uint8_t blue_size = 0;
    uint8_t blue_position = 0;
    uint8_t reserved_size = 0;
    uint8_t reserved_position = 0;
    bool supported = true;  // ModeAttributes bit 0
    bool windowed = true;   // reachable through the bank window
    bool linear = true;     // reachable through the linear frame buffer
    uint32_t phys_base = 0; // PhysBasePtr reported when linear; 0 = lfb_physical_address
};

// The mode list of a preset, in the order the BIOS lists it.
std::vector<VbeMode> video_card_modes(VideoCard card);

// Physical address of the linear frame buffer.
inline constexpr uint32_t lfb_physical_address = 0xE0000000u;
inline constexpr uint32_t video_memory_bytes = 2u << 20;
inline constexpr uint32_t bank_window_address = 0xA0000; // linear, in conventional memory
inline constexpr uint32_t bank_window_bytes = 0x10000;

// Where the BIOS keeps its data (linear addresses in the ROM area, segment C000h).
inline constexpr uint16_t bios_rom_segment = 0xC000;
inline constexpr uint32_t bios_rom_address = 0xC0000;
inline constexpr uint16_t bios_oem_string_offset = 0x0020;
inline constexpr uint16_t bios_mode_list_offset = 0x0100;
inline constexpr uint16_t bios_mode_list_end_offset = 0x1000; // room for 1919 numbers + end
inline constexpr uint16_t bios_pm_table_offset = 0x1000;

// CRTC register indices (ports 3D4h index, 3D5h data).
inline constexpr uint8_t crtc_max_scan_line_index = 0x09;
inline constexpr uint8_t crtc_max_scan_line_rows_mask = 0x1F; // scan lines per row - 1
inline constexpr int crtc_register_count = 0x19;

struct Vga {
    VideoCard card = VideoCard::lfb;
    bool has_vbe = true;
    // The BIOS's mode list; a test may replace it before the program asks for it (the ROM
    // copy is rewritten on every 4F00h call).
    std::vector<VbeMode> modes;
    bool has_protected_mode_interface = true;
    // When set, the protected-mode table lists a memory area the window function needs, so a
    // caller that cannot provide a selector for it has to keep using 4F05h.
    bool window_function_needs_memory = false;

    ZeroedBytes video_memory = ZeroedBytes(video_memory_bytes);
    uint8_t* conventional = nullptr; // the machine's first MiB (window at A0000h, BIOS data)

    uint16_t current_mode = 0x03;     // BIOS mode number (VBE number without flags), 03h text
    uint16_t current_vbe_mode = 0x03; // what 4F03h reports: bit 14 linear, bit 15 not cleared
    int32_t active_mode = -1;         // index into `modes` while a VBE mode is set, else -1
    bool linear_active = false;
    uint8_t crtc_index = 0;
    std::array<uint8_t, crtc_register_count> crtc{};
    uint32_t bank = 0; // window position in 64 KiB units
    uint32_t scan_line_bytes = 0;

    // What the program did, for tests: window positions set through int 10h and through the
    // protected-mode function, and video modes set.
    uint32_t window_sets_by_interrupt = 0;
    uint32_t window_sets_by_far_call = 0;
    uint32_t mode_sets = 0;
};

void vga_init(Vga& vga, VideoCard card, uint8_t* conventional_memory);
// int 10h with the registers as the caller passed them; fills them as the BIOS leaves them.
void vga_int10(Vga& vga, RealModeRegisters& registers);
// A far call into BIOS code at a linear address; false if no BIOS routine lies there.
bool vga_call_bios_code(Vga& vga, uint32_t linear_address, RealModeRegisters& registers);
// Maps physical memory of the frame buffer; nullptr if the range is not video memory.
uint8_t* vga_map_physical(Vga& vga, uint32_t physical_address, uint32_t size_bytes);
void vga_port_write(Vga& vga, uint16_t port, uint8_t value);
uint8_t vga_port_read(Vga& vga, uint16_t port);
// The picture on the monitor now: 320x240 RGB565 (black in text mode). Each picture row is
// the scan line a 480-line monitor shows at twice its number, each picture column the
// pixel at width/320 times its number; so a page shown line-doubled at 320x480 or
// 640x480 comes out as the same 320x240 picture as at 320x240.
void vga_scanout(const Vga& vga, Pixel* picture);

} // namespace retrace::pc
