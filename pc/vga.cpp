/*
 * Serves a PC display adapter in software: display BIOS calls, CRTC ports, frame buffer mapping
 * and the picture on the monitor. The state lives in a `Vga` that the caller passes in; vga_init
 * has to fill it first, because the other entry points read its mode list and its pointer to
 * conventional memory. int 10h calls go through vga_int10 to one handler per VBE function, which
 * answers in the caller's registers and memory. In a banked mode the window at A0000h holds the
 * newest bytes of one bank, so mode sets and bank switches copy it back before moving on, and
 * vga_scanout reads through it.
 */
#include "pc/vga.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "runner/bytes.h"

namespace retrace::pc {

namespace {

// The first MiB. conventional_block refuses a block that would end beyond it.
constexpr uint32_t conventional_bytes = 1u << 20;
constexpr uint32_t vbe_info_bytes = 256;
constexpr uint32_t vbe2_info_bytes = 512;
constexpr uint32_t mode_info_bytes = 256;

// VBE status in AX: AL = 4Fh "function supported", AH = 00h success or an error.
constexpr uint16_t vbe_ok = 0x004F;
constexpr uint16_t vbe_failed = 0x014F;
// For a function that exists but makes no sense in the present mode, such as moving the bank
// window while a linear mode is set.
constexpr uint16_t vbe_invalid_in_mode = 0x034F;

// Flags a caller adds to the mode number in BX. For example 4111h asks for mode 111h through the
// linear frame buffer, and C111h also leaves video memory uncleared.
constexpr uint16_t mode_flag_linear = 0x4000;
constexpr uint16_t mode_flag_keep_memory = 0x8000;
constexpr uint16_t mode_number_mask = 0x3FFF;

// ModeAttributes bits.
constexpr uint16_t attribute_supported = 0x0001;
constexpr uint16_t attribute_extended_info = 0x0002;
constexpr uint16_t attribute_colour = 0x0008;
constexpr uint16_t attribute_graphics = 0x0010;
constexpr uint16_t attribute_no_window = 0x0040;
constexpr uint16_t attribute_linear = 0x0080;

// Maximum scan line register after a mode set: 240-line and smaller modes are scanned twice
// by the card itself, 480-line modes once; bit 6 is the line compare's bit 9.
constexpr uint8_t max_scan_line_text = 0x4F;
constexpr uint8_t max_scan_line_single = 0x40;
// The low five bits hold the scan lines per video row minus one: 41h gives 1 + 1 = 2 lines, 40h
// gives 0 + 1 = 1.
constexpr uint8_t max_scan_line_double = 0x41;
// Splits the modes by height: 200 and 240 lines lie below it and are doubled to 400 and 480, while
// 400 and 480 lines are shown as they are. set_vbe_mode and vga_scanout must use the same limit,
// or a fresh mode would come out at the wrong height.
constexpr uint16_t double_scanned_below_height = 350;

constexpr uint16_t port_crtc_index = 0x3D4;
constexpr uint16_t port_crtc_data = 0x3D5;

// The protected-mode interface table: four 16-bit offsets (set window, set display start,
// set palette, port and memory list), the lists, then the place the set-window function
// lives at.
constexpr uint16_t pm_list_offset = 0x0008;
// Relative to the start of the table, so the far call arrives at C0000h + 1000h + 20h = C1020h.
// The longest list written by write_rom ends at offset 16h, below this one.
constexpr uint16_t pm_window_function_offset = 0x0020;
constexpr uint16_t pm_table_bytes = 0x0030;

// write_rom places the four strings 40h, 10h and 10h bytes apart. This one takes 32 bytes with its
// terminator; a longer vendor or product string than 15 characters would be cut into by the next.
constexpr char oem_string[] = "Retrace virtual display adapter";
constexpr char vendor_string[] = "Retrace";
constexpr char product_string[] = "Virtual 2MB";
constexpr char revision_string[] = "1.0";

uint16_t bx(const RealModeRegisters& r) {
    return static_cast<uint16_t>(r.ebx);
}
uint16_t cx(const RealModeRegisters& r) {
    return static_cast<uint16_t>(r.ecx);
}
uint16_t dx(const RealModeRegisters& r) {
    return static_cast<uint16_t>(r.edx);
}
// BIOS results are 16 bits wide; the upper half of the caller's 32-bit register is kept.
void set_low16(uint32_t& reg, uint16_t v) {
    reg = (reg & 0xFFFF0000u) | v;
}

// The sum is not wrapped at 1 MiB: FFFF:FFFF gives 10FFEFh, which conventional_block then turns
// down.
uint32_t far_linear(uint16_t segment, uint16_t offset) {
    return static_cast<uint32_t>(segment) * 16 + offset;
}
uint32_t es_di(const RealModeRegisters& r) {
    return far_linear(r.es, static_cast<uint16_t>(r.edi));
}

// A block of conventional memory the BIOS may write, or nullptr if it leaves the first MiB.
uint8_t* conventional_block(Vga& vga, uint32_t linear, uint32_t bytes) {
    // Both the start and the length count: a 256-byte block at FFF00h just fits, one at FFF01h
    // does not.
    if (!vga.conventional || linear + bytes > conventional_bytes) return nullptr;
    return vga.conventional + linear;
}

// Rounds up to whole bytes, so a 15-bit pixel takes (15 + 7) / 8 = 2 bytes, like a 16-bit one.
uint32_t bytes_per_pixel(const VbeMode& m) {
    return (m.bits_per_pixel + 7u) / 8u;
}
uint32_t mode_phys_base(const VbeMode& m) {
    return m.phys_base ? m.phys_base : lfb_physical_address;
}

// Gives the index in `modes`, or -1. The number must come without its flag bits, and if a list
// holds a number twice, the first entry wins.
int32_t find_listed_mode(const Vga& vga, uint16_t number) {
    for (size_t i = 0; i < vga.modes.size(); ++i) {
        if (vga.modes[i].number == number) return static_cast<int32_t>(i);
    }
    return -1;
}

// Tells whether the window at A0000h stands for video memory at all. In text mode and in linear
// modes it does not, and copying it either way would overwrite good data.
bool banked_mode_active(const Vga& vga) {
    return vga.active_mode >= 0 && !vga.linear_active;
}

// Callers check `conventional` for null first.
uint8_t* window(Vga& vga) {
    return vga.conventional + bank_window_address;
}

// Saves what the program drew in the window. Call it before changing `bank`, `active_mode` or
// `linear_active`, since these decide whether and where the bytes go: bank 3 lands at offset
// 30000h.
void write_window_back(Vga& vga) {
    if (!banked_mode_active(vga) || !vga.conventional) return;
    std::memcpy(vga.video_memory.data() + vga.bank * bank_window_bytes, window(vga),
                bank_window_bytes);
}

// The counterpart of write_window_back, called after the new mode and bank are in place. Whatever
// the window held before is lost.
void load_window(Vga& vga) {
    if (!banked_mode_active(vga) || !vga.conventional) return;
    std::memcpy(window(vga), vga.video_memory.data() + vga.bank * bank_window_bytes,
                bank_window_bytes);
}

// --- the ROM area --------------------------------------------------------------------------

void write_rom_string(Vga& vga, uint16_t offset, const char* text) {
    std::memcpy(vga.conventional + bios_rom_address + offset, text, std::strlen(text) + 1);
}

// Builds the BIOS data from the present settings. It is run again whenever a program asks for a
// pointer into it, so changes to `modes` or `window_function_needs_memory` since vga_init show up,
// and anything written over these tables is replaced.
void write_rom(Vga& vga) {
    if (!vga.conventional) return;
    uint8_t* rom = vga.conventional + bios_rom_address;
    rom[0] = 0x55; // option ROM signature and its size in 512-byte blocks
    rom[1] = 0xAA;
    rom[2] = 0x40;
    write_rom_string(vga, bios_oem_string_offset, oem_string);
    write_rom_string(vga, bios_oem_string_offset + 0x40, vendor_string);
    write_rom_string(vga, bios_oem_string_offset + 0x50, product_string);
    write_rom_string(vga, bios_oem_string_offset + 0x60, revision_string);

    // Keeps one entry back for the end mark: (1000h - 100h) / 2 - 1 = 1919 numbers. Without the
    // limit a long list would run into the protected-mode table that follows it.
    const size_t room = (bios_mode_list_end_offset - bios_mode_list_offset) / 2 - 1;
    const size_t listed = std::min(vga.modes.size(), room);
    uint8_t* list = rom + bios_mode_list_offset;
    for (size_t i = 0; i < listed; ++i) store_u16(list + 2 * i, vga.modes[i].number);
    // FFFFh ends the list; a program walks the numbers until it meets it, so an empty list is just
    // this word.
    store_u16(list + 2 * listed, 0xFFFF);

    uint8_t* table = rom + bios_pm_table_offset;
    // The offsets for set display start and set palette stay zero, as only the window function and
    // the list are filled in.
    std::memset(table, 0, pm_table_bytes);
    store_u16(table + 0, pm_window_function_offset);
    store_u16(table + 6, pm_list_offset);
    // The ports the window function touches (the CRTC pair), then the memory areas it needs.
    uint8_t* ports = table + pm_list_offset;
    store_u16(ports + 0, port_crtc_index);
    store_u16(ports + 2, port_crtc_data);
    // Ends the port list. The memory list follows directly and has an end mark of its own, which
    // is all it holds when no area is needed.
    store_u16(ports + 4, 0xFFFF);
    if (vga.window_function_needs_memory) {
        store_u32(ports + 6, bank_window_address);
        store_u16(ports + 10, 0xFFFF); // length - 1 of the area
        store_u16(ports + 12, 0xFFFF);
    } else {
        store_u16(ports + 6, 0xFFFF);
    }
}

// --- mode sets -----------------------------------------------------------------------------

void set_text_mode(Vga& vga) {
    // Has to come first: once `active_mode` is -1 the window no longer counts as video memory and
    // the last drawing in it would not be saved.
    write_window_back(vga);
    vga.active_mode = -1;
    vga.linear_active = false;
    vga.current_mode = 0x03;
    vga.current_vbe_mode = 0x03;
    vga.bank = 0;
    vga.scan_line_bytes = 0;
    vga.crtc[crtc_max_scan_line_index] = max_scan_line_text;
    ++vga.mode_sets;
}

// Makes every check before it touches any state, so a refused request leaves the present mode, its
// memory and its window as they were.
bool set_vbe_mode(Vga& vga, uint16_t requested) {
    const uint16_t number = requested & mode_number_mask;
    const bool linear = (requested & mode_flag_linear) != 0;
    const bool keep_memory = (requested & mode_flag_keep_memory) != 0;
    if (number == 0x03) {
        // Text has no linear frame buffer, so 4003h is refused.
        if (linear) return false;
        set_text_mode(vga);
        return true;
    }
    const int32_t index = find_listed_mode(vga, number);
    if (index < 0) return false;
    const VbeMode& m = vga.modes[index];
    // A mode may be listed and still be refused: it must be supported and offer the kind of access
    // asked for, linear with bit 14 set and windowed without it.
    if (!m.supported || (linear ? !m.linear : !m.windowed)) return false;
    // Computed in 64 bits so that a large mode from a replaced list cannot wrap round and pass.
    // 640x480 at 4 bytes needs 1,228,800 of the 2,097,152 bytes.
    if (static_cast<uint64_t>(m.width) * bytes_per_pixel(m) * m.height > vga.video_memory.size())
        return false;

    // Uses the old mode and bank, so it precedes their change. It also precedes the clearing,
    // otherwise the old window would be copied into memory just zeroed; with the keep flag, it is
    // what preserves the last drawing.
    write_window_back(vga);
    if (!keep_memory) vga.video_memory.zero();
    vga.active_mode = index;
    vga.linear_active = linear;
    vga.current_mode = number;
    // Keeps the flags for 4F03h: a request of 4111h is reported as 4111h, while `current_mode`
    // becomes 111h.
    vga.current_vbe_mode =
        requested & (mode_number_mask | mode_flag_linear | mode_flag_keep_memory);
    vga.bank = 0;
    // Rows start out packed without gaps, 640 * 2 = 1280 bytes for mode 111h; scan_line_length can
    // widen them later.
    vga.scan_line_bytes = m.width * bytes_per_pixel(m);
    vga.crtc[crtc_max_scan_line_index] =
        m.height < double_scanned_below_height ? max_scan_line_double : max_scan_line_single;
    // Needs the new mode and bank 0 set above. It fills the window with zeros after a clearing
    // set, or with the kept contents of bank 0.
    load_window(vga);
    ++vga.mode_sets;
    return true;
}

// --- the VBE functions ---------------------------------------------------------------------

void controller_info(Vga& vga, RealModeRegisters& r) {
    const uint32_t address = es_di(r);
    uint8_t* block = conventional_block(vga, address, vbe_info_bytes);
    if (!block) {
        set_low16(r.eax, vbe_failed);
        return;
    }
    // A caller that writes "VBE2" first asks for the 512-byte block with the OEM fields.
    const bool vbe2_request = std::memcmp(block, "VBE2", 4) == 0;
    uint32_t bytes = vbe_info_bytes;
    if (vbe2_request) {
        // The first check covered only 256 bytes; the larger reply needs its own, and nothing has
        // been written yet if it fails.
        if (!conventional_block(vga, address, vbe2_info_bytes)) {
            set_low16(r.eax, vbe_failed);
            return;
        }
        bytes = vbe2_info_bytes;
    }
    // Refreshes the strings and the mode list before handing out far pointers to them.
    write_rom(vga);
    // Wipes the caller's signature, so it must follow the comparison. A caller that did not ask
    // for the larger block has only 256 bytes touched.
    std::memset(block, 0, bytes);
    std::memcpy(block, "VESA", 4);
    store_u16(block + 4, 0x0200);
    // Far pointers are stored offset first, then segment: this one reads C000:0020.
    store_u16(block + 6, bios_oem_string_offset);
    store_u16(block + 8, bios_rom_segment);
    store_u32(block + 10, 0); // capabilities: fixed 6-bit DAC, VGA compatible
    store_u16(block + 14, bios_mode_list_offset);
    store_u16(block + 16, bios_rom_segment);
    // Memory size in 64 KiB units: 2 MiB gives 32.
    store_u16(block + 18, static_cast<uint16_t>(vga.video_memory.size() / bank_window_bytes));
    if (vbe2_request) {
        store_u16(block + 20, 0x0100);
        store_u16(block + 22, bios_oem_string_offset + 0x40);
        store_u16(block + 24, bios_rom_segment);
        store_u16(block + 26, bios_oem_string_offset + 0x50);
        store_u16(block + 28, bios_rom_segment);
        store_u16(block + 30, bios_oem_string_offset + 0x60);
        store_u16(block + 32, bios_rom_segment);
    }
    set_low16(r.eax, vbe_ok);
}

void mode_info(Vga& vga, RealModeRegisters& r) {
    // The flag bits are masked off, so asking about 4111h describes mode 111h. An unknown number
    // fails without writing to the caller's block.
    const int32_t index = find_listed_mode(vga, cx(r) & mode_number_mask);
    uint8_t* block = conventional_block(vga, es_di(r), mode_info_bytes);
    if (index < 0 || !block) {
        set_low16(r.eax, vbe_failed);
        return;
    }
    const VbeMode& m = vga.modes[index];
    const uint32_t row_bytes = m.width * bytes_per_pixel(m);
    const uint32_t page_bytes = row_bytes * m.height;
    uint16_t attributes = attribute_extended_info | attribute_colour | attribute_graphics;
    // An unsupported mode is still described in full, only with this bit clear; set_vbe_mode will
    // refuse it.
    if (m.supported) attributes |= attribute_supported;
    if (!m.windowed) attributes |= attribute_no_window;
    if (m.linear) attributes |= attribute_linear;

    std::memset(block, 0, mode_info_bytes);
    store_u16(block + 0, attributes);
    block[2] = m.windowed ? 0x07 : 0x00; // window A: exists, readable, writable
    block[3] = 0x00;                     // no window B
    store_u16(block + 4, 64);            // granularity in KiB
    store_u16(block + 6, 64);            // window size in KiB
    store_u16(block + 8, m.windowed ? 0xA000 : 0);
    store_u16(block + 16, static_cast<uint16_t>(row_bytes));
    store_u16(block + 18, m.width);
    store_u16(block + 20, m.height);
    block[22] = 8; // character cell
    block[23] = 16;
    block[24] = 1; // planes
    block[25] = m.bits_per_pixel;
    block[26] = 1; // banks (of scan lines, not of the window)
    block[27] = m.memory_model;
    // Whole pictures that fit in video memory; the test avoids dividing by zero for a mode without
    // a size. The field holds the count minus one, limited to a byte: 640x480 at 2 bytes is
    // 614,400 bytes, so 3 fit and 2 is stored.
    const uint32_t pages =
        page_bytes ? static_cast<uint32_t>(vga.video_memory.size()) / page_bytes : 1;
    block[29] = static_cast<uint8_t>(std::min<uint32_t>(pages ? pages - 1 : 0, 255));
    block[30] = 1;
    block[31] = m.red_size;
    block[32] = m.red_position;
    block[33] = m.green_size;
    block[34] = m.green_position;
    block[35] = m.blue_size;
    block[36] = m.blue_position;
    block[37] = m.reserved_size;
    block[38] = m.reserved_position;
    // Zero tells the program that there is no linear frame buffer for this mode.
    store_u32(block + 40, m.linear ? mode_phys_base(m) : 0);
    set_low16(r.eax, vbe_ok);
}

// BH chooses between setting (0) and reading (1) the position, BL names the window, and only
// window A (0) exists. DX carries the position in 64 KiB units. Both 4F05h and the protected-mode
// far call end up here.
void set_window(Vga& vga, RealModeRegisters& r) {
    const uint8_t subfunction = static_cast<uint8_t>(bx(r) >> 8);
    const uint8_t which = static_cast<uint8_t>(bx(r));
    if (which != 0 || subfunction > 1) {
        set_low16(r.eax, vbe_failed);
        return;
    }
    if (!banked_mode_active(vga)) {
        set_low16(r.eax, vbe_invalid_in_mode);
        return;
    }
    if (subfunction == 1) {
        set_low16(r.edx, static_cast<uint16_t>(vga.bank));
        set_low16(r.eax, vbe_ok);
        return;
    }
    const uint32_t position = dx(r);
    if ((position + 1) * bank_window_bytes > vga.video_memory.size()) {
        set_low16(r.eax, vbe_failed);
        return;
    }
    // Selecting the bank that is already there costs no copying, since the window holds its newest
    // bytes.
    if (position != vga.bank) {
        // Save, switch, load: the first copy goes by the old bank number and the second by the new
        // one. Changing `bank` earlier would store the old window over the new bank.
        write_window_back(vga);
        vga.bank = position;
        load_window(vga);
    }
    set_low16(r.eax, vbe_ok);
}

// Sets or reads the length of a video row. BL selects: 0 sets it in pixels from CX, 1 reads it, 2
// sets it in bytes from CX, 3 reports the maximum without setting it. The reply is bytes in BX,
// pixels in CX and the number of rows that fit in DX.
void scan_line_length(Vga& vga, RealModeRegisters& r) {
    if (vga.active_mode < 0) {
        set_low16(r.eax, vbe_invalid_in_mode);
        return;
    }
    const VbeMode& m = vga.modes[vga.active_mode];
    const uint32_t pixel_bytes = bytes_per_pixel(m);
    const uint8_t subfunction = static_cast<uint8_t>(r.ebx);
    // The longest row with which the mode's full height still fits: 2,097,152 / 480 = 4369 bytes.
    const uint32_t max_bytes = static_cast<uint32_t>(vga.video_memory.size()) / m.height;
    uint32_t bytes = vga.scan_line_bytes;
    switch (subfunction) {
    case 0:
        bytes = cx(r) * pixel_bytes;
        break;
    case 1:
        break;
    case 2:
        bytes = cx(r);
        break;
    case 3:
        // The reply register has 16 bits, so the maximum is held to what it can carry.
        bytes = std::min<uint32_t>(max_bytes, 0xFFFF);
        break;
    default:
        set_low16(r.eax, vbe_failed);
        return;
    }
    if (subfunction != 3) {
        // A row may not be shorter than the visible pixels, nor so long that the last rows fall
        // outside video memory. A refused length leaves the old one in force.
        if (bytes < m.width * pixel_bytes || bytes > max_bytes || bytes > 0xFFFF) {
            set_low16(r.eax, vbe_failed);
            return;
        }
        if (subfunction != 1) vga.scan_line_bytes = bytes;
    }
    set_low16(r.ebx, static_cast<uint16_t>(bytes));
    // Rounds down to whole pixels: 4369 bytes at 2 bytes each are reported as 2184.
    set_low16(r.ecx, static_cast<uint16_t>(bytes / pixel_bytes));
    set_low16(r.edx, static_cast<uint16_t>(vga.video_memory.size() / bytes));
    set_low16(r.eax, vbe_ok);
}

void protected_mode_interface(Vga& vga, RealModeRegisters& r) {
    // A BIOS without the interface does not know the function: AL stays as it came.
    if (!vga.has_protected_mode_interface) return;
    // Only subfunction 0, which returns the table, is served.
    if (static_cast<uint8_t>(r.ebx) != 0) {
        set_low16(r.eax, vbe_failed);
        return;
    }
    write_rom(vga);
    // ES:DI becomes C000:1000 and CX the table's length. The program may copy the table elsewhere,
    // but its window function is recognised only at its address in the ROM area.
    r.es = bios_rom_segment;
    set_low16(r.edi, bios_pm_table_offset);
    set_low16(r.ecx, pm_table_bytes);
    set_low16(r.eax, vbe_ok);
}

// Picks the handler by AL; vga_int10 has already matched AH. The handlers put their status in AX,
// overwriting the function number.
void vbe_function(Vga& vga, RealModeRegisters& r) {
    switch (static_cast<uint8_t>(r.eax)) {
    case 0x00:
        controller_info(vga, r);
        break;
    case 0x01:
        mode_info(vga, r);
        break;
    case 0x02:
        set_low16(r.eax, set_vbe_mode(vga, bx(r)) ? vbe_ok : vbe_failed);
        break;
    case 0x03:
        set_low16(r.ebx, vga.current_vbe_mode);
        set_low16(r.eax, vbe_ok);
        break;
    case 0x05:
        ++vga.window_sets_by_interrupt;
        set_window(vga, r);
        break;
    case 0x06:
        scan_line_length(vga, r);
        break;
    case 0x0A:
        protected_mode_interface(vga, r);
        break;
    default:
        break; // not supported: AL is left as it came, so it is not 4Fh
    }
}

// --- scanout -------------------------------------------------------------------------------

uint8_t video_byte(const Vga& vga, uint32_t address) {
    // Addresses past the end read as zero, so a row that runs off video memory shows black in
    // direct colour modes.
    if (address >= vga.video_memory.size()) return 0;
    if (banked_mode_active(vga) && vga.conventional) {
        // Bytes of the selected bank come from the window, because `video_memory` has them only as
        // of the last write back.
        const uint32_t start = vga.bank * bank_window_bytes;
        if (address >= start && address - start < bank_window_bytes) {
            return vga.conventional[bank_window_address + (address - start)];
        }
    }
    return vga.video_memory[address];
}

// A channel of `size` bits at `position` scaled to `bits`, by repeating its top bits.
uint32_t channel(uint32_t value, uint8_t size, uint8_t position, uint8_t bits) {
    if (size == 0) return 0;
    const uint32_t c = (value >> position) & ((1u << size) - 1);
    // Too many bits: the low ones are dropped, so 8 bits FFh become 5 bits 1Fh.
    if (size >= bits) return c >> (size - bits);
    uint32_t out = 0;
    // Too few bits: copies of the value are laid side by side from the top, so full intensity
    // stays full. Five bits 10110b widened to six: shift 1 gives 101100b, then shift -4 adds the
    // top bit, giving 101101b.
    for (int filled = 0; filled < bits; filled += size) {
        const int shift = bits - filled - size;
        out |= shift >= 0 ? c << shift : c >> -shift;
    }
    return out & ((1u << bits) - 1);
}

Pixel to_rgb565(const VbeMode& m, uint32_t value) {
    // Modes built without any channel sizes are the palette modes.
    if (m.red_size + m.green_size + m.blue_size == 0) {
        // Palette modes: no DAC is emulated, the index shows as a grey level.
        const uint32_t grey = value & 0xFF;
        // Index 80h gives 16, 32 and 16 for the three channels, that is 8410h.
        return static_cast<Pixel>(((grey >> 3) << 11) | ((grey >> 2) << 5) | (grey >> 3));
    }
    return static_cast<Pixel>((channel(value, m.red_size, m.red_position, 5) << 11) |
                              (channel(value, m.green_size, m.green_position, 6) << 5) |
                              channel(value, m.blue_size, m.blue_position, 5));
}

} // namespace

bool parse_video_card(std::string_view name, VideoCard& out) {
    // Compares against video_card_name, so each spelling is kept in one place. A new preset must
    // be added to this list as well, or its name will not be found. `out` is left alone when
    // nothing matches.
    for (VideoCard c :
         {VideoCard::lfb, VideoCard::banked, VideoCard::vga640, VideoCard::banked480,
          VideoCard::lfb480, VideoCard::banked640, VideoCard::rgb555, VideoCard::none}) {
        if (video_card_name(c) == name) {
            out = c;
            return true;
        }
    }
    return false;
}

std::string_view video_card_name(VideoCard card) {
    switch (card) {
    case VideoCard::lfb:
        return "lfb";
    case VideoCard::banked:
        return "banked";
    case VideoCard::vga640:
        return "vga640";
    case VideoCard::banked480:
        return "banked480";
    case VideoCard::lfb480:
        return "lfb480";
    case VideoCard::banked640:
        return "banked640";
    case VideoCard::rgb555:
        return "rgb555";
    case VideoCard::none:
        return "none";
    }
    return "";
}

std::vector<VbeMode> video_card_modes(VideoCard card) {
    // Leaves the channel sizes at zero, by which to_rgb565 recognises a palette mode.
    auto palette = [](uint16_t number, uint16_t w, uint16_t h) {
        VbeMode m;
        m.number = number;
        m.width = w;
        m.height = h;
        m.bits_per_pixel = 8;
        m.memory_model = 4;
        return m;
    };
    // Packs the channels from bit 0 upward as blue, green, red and then the reserved bits. For
    // 5:6:5 this puts green at 5 and red at 11, the layout that vga_scanout can copy directly.
    auto direct = [](uint16_t number, uint16_t w, uint16_t h, uint8_t bpp, uint8_t r, uint8_t g,
                     uint8_t b, uint8_t x) {
        VbeMode m;
        m.number = number;
        m.width = w;
        m.height = h;
        m.bits_per_pixel = bpp;
        m.blue_size = b;
        m.blue_position = 0;
        m.green_size = g;
        m.green_position = b;
        m.red_size = r;
        m.red_position = static_cast<uint8_t>(b + g);
        m.reserved_size = x;
        m.reserved_position = x ? static_cast<uint8_t>(r + g + b) : 0;
        return m;
    };
    auto rgb565 = [&](uint16_t n, uint16_t w, uint16_t h) {
        return direct(n, w, h, 16, 5, 6, 5, 0);
    };
    // Stated as 15 bits, but a pixel still fills 2 bytes, with the reserved bit at position 15.
    auto rgb555 = [&](uint16_t n, uint16_t w, uint16_t h) {
        return direct(n, w, h, 15, 5, 5, 5, 1);
    };
    // A list of one mode with its access restricted; the modes built above allow both window and
    // linear access unless told otherwise.
    auto only = [](VbeMode m, bool windowed, bool linear) {
        m.windowed = windowed;
        m.linear = linear;
        return std::vector<VbeMode>{m};
    };

    // The numbers are this card's own; a program finds modes by their information block.
    std::vector<VbeMode> full = {
        palette(0x100, 640, 400),
        palette(0x101, 640, 480),
        rgb555(0x110, 640, 480),
        rgb565(0x111, 640, 480),
        direct(0x112, 640, 480, 24, 8, 8, 8, 0),
        palette(0x130, 320, 200),
        palette(0x131, 320, 240),
        rgb555(0x132, 320, 240),
        rgb565(0x133, 320, 240),
        rgb555(0x134, 320, 480),
        rgb565(0x135, 320, 480),
        rgb565(0x136, 320, 200),
        direct(0x137, 320, 240, 32, 8, 8, 8, 8),
        direct(0x138, 640, 480, 32, 8, 8, 8, 8),
    };
    switch (card) {
    case VideoCard::lfb:
        return full;
    case VideoCard::banked:
        // Window access stays on, so the same numbers work when requested without bit 14.
        for (VbeMode& m : full) m.linear = false;
        return full;
    case VideoCard::vga640:
        return only(rgb565(0x111, 640, 480), false, true);
    case VideoCard::banked480:
        return only(rgb565(0x135, 320, 480), true, false);
    case VideoCard::lfb480:
        return only(rgb565(0x135, 320, 480), false, true);
    case VideoCard::banked640:
        return only(rgb565(0x111, 640, 480), true, false);
    case VideoCard::rgb555:
        return {rgb555(0x110, 640, 480), rgb555(0x132, 320, 240), rgb555(0x134, 320, 480)};
    case VideoCard::none:
        return {};
    }
    return {};
}

// `conventional_memory` is kept, not copied: it must cover the first MiB and outlive the adapter's
// use. It may be null, in which case the ROM data and window copies are left out.
void vga_init(Vga& vga, VideoCard card, uint8_t* conventional_memory) {
    vga.card = card;
    vga.has_vbe = card != VideoCard::none;
    vga.modes = video_card_modes(card);
    vga.conventional = conventional_memory;
    vga.video_memory.zero();
    // Before set_text_mode, which puts its own value in the maximum scan line register.
    vga.crtc.fill(0);
    set_text_mode(vga);
    // set_text_mode has just counted itself; the count starts with the program's own mode sets.
    vga.mode_sets = 0;
    write_rom(vga);
}

// AH selects the function. Anything not served returns with the registers untouched, which is how
// a program finds that there is no VBE.
void vga_int10(Vga& vga, RealModeRegisters& r) {
    const uint8_t function = static_cast<uint8_t>(r.eax >> 8);
    if (function == 0x00) {
        // Set mode: only 80x25 text is served; bit 7 (keep memory) does not matter for it.
        if ((r.eax & 0x7F) == 0x03) set_text_mode(vga);
        return;
    }
    if (function == 0x4F && vga.has_vbe) vbe_function(vga, r);
}

bool vga_call_bios_code(Vga& vga, uint32_t linear_address, RealModeRegisters& r) {
    if (!vga.has_vbe || !vga.has_protected_mode_interface) return false;
    // Only the exact entry address, C1020h, counts as BIOS code.
    if (linear_address != bios_rom_address + bios_pm_table_offset + pm_window_function_offset)
        return false;
    // The protected-mode set-window function takes BX and DX as 4F05h does and reports nothing.
    ++vga.window_sets_by_far_call;
    // Works on a copy, so the status and any position read never reach the caller's registers. The
    // result is true even if the position was refused, since the routine itself was found.
    RealModeRegisters scratch = r;
    set_window(vga, scratch);
    return true;
}

uint8_t* vga_map_physical(Vga& vga, uint32_t physical_address, uint32_t size_bytes) {
    // Checked before the subtraction, which would otherwise wrap to a huge offset.
    if (physical_address < lfb_physical_address) return nullptr;
    // In 64 bits, so adding the size cannot wrap. E0010000h becomes offset 10000h; the whole range
    // must lie within video memory, and an empty range is refused.
    const uint64_t offset = physical_address - lfb_physical_address;
    if (size_bytes == 0 || offset + size_bytes > vga.video_memory.size()) return nullptr;
    return vga.video_memory.data() + offset;
}

// The index port takes any value, and the check waits until data is written: data for an index of
// 19h or more is dropped, as are writes to other ports.
void vga_port_write(Vga& vga, uint16_t port, uint8_t value) {
    if (port == port_crtc_index) {
        vga.crtc_index = value;
    } else if (port == port_crtc_data) {
        if (vga.crtc_index < crtc_register_count) vga.crtc[vga.crtc_index] = value;
    }
}

uint8_t vga_port_read(Vga& vga, uint16_t port) {
    if (port == port_crtc_index) return vga.crtc_index;
    if (port == port_crtc_data) {
        // FFh stands for a register that is not there, as it does for an unknown port.
        return vga.crtc_index < crtc_register_count ? vga.crtc[vga.crtc_index] : 0xFF;
    }
    return 0xFF;
}

void vga_scanout(const Vga& vga, Pixel* picture) {
    if (vga.active_mode < 0) {
        // `picture` must have room for `page_pixels` pixels; all of them are written in either
        // case.
        std::fill(picture, picture + page_pixels, Pixel{0});
        return;
    }
    const VbeMode& m = vga.modes[vga.active_mode];
    const uint32_t pixel_bytes = bytes_per_pixel(m);
    // The raster the monitor shows: small modes are scanned twice by the card, so every
    // mode here puts out 400 or 480 scan lines; the CRTC says how many show one video row.
    const uint32_t raster_lines = m.height < double_scanned_below_height ? 2u * m.height : m.height;
    // Read from the register at each scanout, so a program can change line doubling without a mode
    // set. At 320x480, 40h shows picture row 100 from video row 200 / 1 = 200; with 41h it comes
    // from row 200 / 2 = 100.
    const uint32_t lines_per_row =
        (vga.crtc[crtc_max_scan_line_index] & crtc_max_scan_line_rows_mask) + 1u;
    // The show's own modes (5:6:5 at 320 or 640 wide) are copied a row at a time; the rest
    // goes pixel by pixel through the general conversion.
    const bool rgb565_row_copy = pixel_bytes == 2 && m.red_size == 5 && m.green_size == 6 &&
                                 m.blue_size == 5 && m.red_position == 11 &&
                                 m.green_position == 5 && m.blue_position == 0 &&
                                 (m.width == 320 || m.width == 640);
    const bool banked = banked_mode_active(vga) && vga.conventional;
    const uint32_t window_start = vga.bank * bank_window_bytes;
    for (uint32_t y = 0; y < page_height; ++y) {
        const uint32_t scan_line = y * raster_lines / page_height;
        const uint32_t row = scan_line / lines_per_row;
        Pixel* out = picture + y * page_width;
        if (rgb565_row_copy) {
            const uint32_t start = row * vga.scan_line_bytes;
            const uint32_t bytes = m.width * 2;
            const uint8_t* source = nullptr;
            // A row that runs past video memory gets no `source` and falls to the pixel loop,
            // where video_byte supplies zeros.
            if (start + bytes <= vga.video_memory.size()) {
                // A row clear of the window is read from video memory, one wholly inside it from
                // the window. One that straddles an edge has its bytes in two places and goes to
                // the pixel loop: with bank 0 and 1280-byte rows, row 51 covers 65,280 to 66,559
                // and crosses 65,536.
                const bool overlaps = banked && start < window_start + bank_window_bytes &&
                                      start + bytes > window_start;
                if (!overlaps) {
                    source = vga.video_memory.data() + start;
                } else if (start >= window_start &&
                           start + bytes <= window_start + bank_window_bytes) {
                    source = vga.conventional + bank_window_address + (start - window_start);
                }
            }
            if (source) {
                if (m.width == 320) {
                    std::memcpy(out, source, page_width * 2);
                } else {
                    // At 640 wide every second pixel is taken, hence 4 bytes per step.
                    for (uint32_t x = 0; x < page_width; ++x)
                        std::memcpy(&out[x], source + 4 * x, 2);
                }
                continue;
            }
        }
        for (uint32_t x = 0; x < page_width; ++x) {
            // Nearest column without blending: at 640 wide, picture column 10 takes pixel 20.
            const uint32_t column = x * m.width / page_width;
            const uint32_t address = row * vga.scan_line_bytes + column * pixel_bytes;
            uint32_t value = 0;
            // Pixels are stored low byte first; going through video_byte for each one lets even a
            // pixel split across the window's edge come out right.
            for (uint32_t b = 0; b < pixel_bytes; ++b)
                value |= uint32_t{video_byte(vga, address + b)} << (8 * b);
            out[x] = to_rgb565(m, value);
        }
    }
}

} // namespace retrace::pc
