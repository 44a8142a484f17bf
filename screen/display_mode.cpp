// Display-mode selection through the display BIOS's VBE functions: the controller's mode
// list read once into mode_table, the six candidate modes tried in order of preference, and
// the message when none fits. Every BIOS call goes through the host's real-mode interrupt
// with the two 256-byte blocks in the first MiB.
#include <cstring>

#include "runner/bytes.h"
#include "screen/screen.h"

namespace retrace {

namespace {

constexpr uint32_t vbe_block_bytes = 256;
constexpr uint32_t first_mib = 1u << 20;
// Caps the loop in load_vbe_info: modes after the 254th in the BIOS's list are not recorded, so
// find_mode cannot return them.
constexpr int32_t mode_table_capacity = 254;
// Bit 14 of a mode number asks for the linear frame buffer. It goes into the info query and the
// mode set alike, and has to come back when the current mode is read.
constexpr uint16_t mode_flag_linear = 0x4000;
constexpr uint16_t mode_list_end = 0xFFFF;
constexpr uint16_t list_end = 0xFFFF;

// vbe_info fields.
constexpr uint32_t info_video_mode_ptr = 14;
constexpr uint32_t info_total_memory = 18;
// mode_info fields.
constexpr uint32_t mode_attributes = 0;
constexpr uint32_t mode_x_resolution = 18;
constexpr uint32_t mode_y_resolution = 20;
constexpr uint32_t mode_bits_per_pixel = 25;
constexpr uint32_t mode_red_mask_size = 31;
constexpr uint32_t mode_green_mask_size = 33;
constexpr uint32_t mode_blue_mask_size = 35;
constexpr uint32_t mode_phys_base_ptr = 40;
constexpr uint16_t attribute_supported = 0x0001;

constexpr uint8_t no_mode_text[] =
    "\t\xFE VESA mode 320x240 16bit or 640x480 16bit not found... try using UniVBE!\r\n$";

// Only AL is looked at: 4Fh means the BIOS did the call.
bool vbe_call(Show& s, RealModeRegisters& r) {
    host_real_mode_int(s.host, 0x10, r);
    return (r.eax & 0xFF) == 0x4F;
}

// Splits a linear address into a real-mode pair: 12345h gives ES 1234h and DI 5. The block must
// lie in the first MiB for the segment to fit 16 bits; DI stays below 16, so a 256-byte block
// never wraps its segment.
void point_es_di(Show& s, RealModeRegisters& r, const uint8_t* block) {
    const uint32_t linear = host_linear_address(s.host, block);
    r.es = static_cast<uint16_t>(linear >> 4);
    r.edi = linear & 0xF;
}

// Each call reuses the one mode_info block, so a caller must read its fields before asking about
// another mode.
bool get_mode_info(Show& s, uint32_t number) {
    RealModeRegisters r;
    r.eax = 0x4F01;
    r.ecx = number;
    point_es_di(s, r, s.display.mode_info);
    return vbe_call(s, r);
}

void release_frame_buffer(Show& s) {
    if (!s.display.frame_buffer_mapped) return;
    host_unmap_physical(s.host, s.display.frame_buffer);
    s.display.frame_buffer = nullptr;
    s.display.frame_buffer_mapped = false;
}

uint32_t total_memory_bytes(Show& s) {
    // The field counts 64 KiB units: 64 gives 4 MiB. Even 65535 units fit in 32 bits.
    return uint32_t{load_u16(s.display.vbe_info + info_total_memory)} * 65536u;
}

void load_vbe_info_if_needed(Show& s) {
    // The signature at the start of the block doubles as the loaded mark: once it is there, later
    // calls use the table already built.
    if (load_u32(s.display.vbe_info) == 0) load_vbe_info(s);
}

// The protected-mode window function is used only when it needs no memory area of its own:
// the port list (ended by FFFFh) is followed at once by the end of the memory list.
void choose_bank_mechanism(Show& s) {
    // Set first, so that every early return below leaves bank switching on the BIOS call.
    s.display.bank_mechanism = BankMechanism::vbe_function;
    RealModeRegisters r;
    r.eax = 0x4F0A;
    r.ebx = 0;
    if (!vbe_call(s, r)) return;
    const uint32_t table = uint32_t{r.es} * 16 + (r.edi & 0xFFFF);
    const uint8_t* memory = host_conventional_memory(s.host);
    if (table + 8 > first_mib) return;
    // The fourth word of the table is the offset of the port and memory list, counted from the
    // table's start; zero means there is no list, and so no memory area to provide.
    const uint16_t list_offset = load_u16(memory + table + 6);
    bool usable = list_offset == 0;
    if (!usable) {
        uint32_t at = table + list_offset;
        while (at + 2 <= first_mib && load_u16(memory + at) != list_end) at += 2;
        // For the words 3C4h, 3C5h, FFFFh, FFFFh the loop stops on the third, and the fourth shows
        // an empty memory list. Any other fourth word names a memory area and keeps the BIOS call.
        usable = at + 4 <= first_mib && load_u16(memory + at + 2) == list_end;
    }
    if (!usable) return;
    // The table's first word is the window function's offset from the table itself;
    // set_bank_window calls the resulting linear address.
    s.display.window_function_address = table + load_u16(memory + table);
    s.display.bank_mechanism = BankMechanism::protected_mode_function;
}

struct Candidate {
    int width;
    int height;
    FrameBuffer kind;
    bool line_doubling;
    ShowRoutine present;
};

// Order is preference: the first entry that both lists and sets wins, linear before banked at each
// size. The 480-line modes need line doubling to show the page's 240 rows, and the 640-wide ones
// need the routines that double each pixel.
constexpr Candidate candidates[] = {
    {320, 240, FrameBuffer::linear, false, present_lfb_320},
    {320, 240, FrameBuffer::banked, false, present_banked_320},
    {320, 480, FrameBuffer::linear, true, present_lfb_320},
    {320, 480, FrameBuffer::banked, true, present_banked_320},
    {640, 480, FrameBuffer::linear, true, present_lfb_640},
    {640, 480, FrameBuffer::banked, true, present_banked_640},
};

} // namespace

void init_display_state(Show& s) {
    s.display = Display{};
    // Until select_display_mode succeeds, presenting a frame prints the message and exits instead
    // of writing to an unset mode.
    s.display.present_frame = report_no_mode;
    s.display.vga_window = host_vga_window(s.host);
    s.display.vbe_info = host_low_memory(s.host, vbe_block_bytes);
    s.display.mode_info = host_low_memory(s.host, vbe_block_bytes);
}

bool load_vbe_info(Show& s) {
    Display& d = s.display;
    d.mode_count = 0;
    RealModeRegisters r;
    r.eax = 0x4F00;
    point_es_di(s, r, d.vbe_info);
    if (!vbe_call(s, r)) return false;
    if (std::memcmp(d.vbe_info, "VBE2", 4) != 0 && std::memcmp(d.vbe_info, "VESA", 4) != 0)
        return false;

    const uint8_t* memory = host_conventional_memory(s.host);
    // The list pointer is stored offset first, then segment: segment C000h with offset 0100h gives
    // C0100h.
    uint32_t at = uint32_t{load_u16(d.vbe_info + info_video_mode_ptr + 2)} * 16 +
                  load_u16(d.vbe_info + info_video_mode_ptr);
    while (d.mode_count < mode_table_capacity && at + 2 <= first_mib) {
        const uint16_t number = load_u16(memory + at);
        if (number == mode_list_end || number == 0) break;
        if (!get_mode_info(s, number)) return false;
        const uint8_t* info = d.mode_info;
        const int colour_bits =
            info[mode_red_mask_size] + info[mode_green_mask_size] + info[mode_blue_mask_size];
        ModeEntry& e = d.mode_table[d.mode_count++];
        e.number = number;
        e.width = load_u16(info + mode_x_resolution);
        e.height = load_u16(info + mode_y_resolution);
        // The mask sizes tell 15-bit from 16-bit colour even where a BIOS reports both as 16 bits
        // per pixel: 5+5+5 is 15, 5+6+5 is 16. Modes that give no masks fall back to the reported
        // depth.
        e.colour_bits = static_cast<uint8_t>(colour_bits ? colour_bits : info[mode_bits_per_pixel]);
        at += 2;
    }
    choose_bank_mechanism(s);
    return true;
}

int32_t find_mode(Show& s, int width, int height, int bits) {
    for (int32_t i = 0; i < s.display.mode_count; ++i) {
        const ModeEntry& e = s.display.mode_table[i];
        if (e.width == width && e.height == height && e.colour_bits == bits) return e.number;
    }
    return -1;
}

// Sets no mode. A banked mode needs only its table entry; a linear one must also give a frame
// buffer address that can be mapped, which is tried and undone here.
bool mode_available(Show& s, int width, int height, int bits, FrameBuffer kind) {
    load_vbe_info_if_needed(s);
    const int32_t number = find_mode(s, width, height, bits);
    if (number < 0) return false;
    if (kind == FrameBuffer::banked) return true;
    if (!get_mode_info(s, static_cast<uint32_t>(number) | mode_flag_linear)) return false;
    // Any earlier mapping is dropped before the trial, so frame_buffer is null afterwards even on
    // success; set_display_mode makes the lasting mapping.
    release_frame_buffer(s);
    const uint32_t base = load_u32(s.display.mode_info + mode_phys_base_ptr);
    if (base == 0) return false;
    uint8_t* trial = host_map_physical(s.host, base, total_memory_bytes(s));
    if (!trial) return false;
    host_unmap_physical(s.host, trial);
    return true;
}

bool set_display_mode(Show& s, int width, int height, int bits, FrameBuffer kind) {
    Display& d = s.display;
    d.scan_line_pixels = width;
    load_vbe_info_if_needed(s);
    int32_t number = find_mode(s, width, height, bits);
    if (number < 0) return false;
    if (kind == FrameBuffer::linear) number |= mode_flag_linear;

    if (!get_mode_info(s, static_cast<uint32_t>(number))) return false;
    if ((load_u16(d.mode_info + mode_attributes) & attribute_supported) == 0) return false;

    if (kind == FrameBuffer::linear) {
        // Mapping comes before the mode switch, so a failure here leaves the screen in its current
        // mode. If a later step fails, the mapping stays recorded and the next linear attempt
        // releases it.
        release_frame_buffer(s);
        uint8_t* mapping = host_map_physical(s.host, load_u32(d.mode_info + mode_phys_base_ptr),
                                             total_memory_bytes(s));
        if (!mapping) return false;
        d.frame_buffer = mapping;
        d.frame_buffer_mapped = true;
    }

    RealModeRegisters set;
    set.eax = 0x4F02;
    set.ebx = static_cast<uint32_t>(number); // bit 15 clear: the BIOS clears video memory
    if (!vbe_call(s, set)) return false;
    // The BIOS's clear of the mode's pixels, through the card's bus.
    host_charge(s.host, WorkKind::present_byte,
                static_cast<uint32_t>(width * height * ((bits + 7) / 8)));

    RealModeRegisters current;
    current.eax = 0x4F03;
    if (!vbe_call(s, current)) return false;
    // The mode read back must match with the linear bit included: a request for 4111h answered by
    // 0111h counts as failure.
    if ((current.ebx & 0xFFFF) != static_cast<uint32_t>(number)) return false;

    RealModeRegisters scan;
    scan.eax = 0x4F06;
    scan.ebx = 0; // set the length in pixels
    // The present routines copy rows back to back, so video rows must be exactly this wide: 320
    // pixels of 16 bits make 640 bytes.
    scan.ecx = static_cast<uint32_t>(d.scan_line_pixels);
    host_real_mode_int(s.host, 0x10, scan);
    return true;
}

void select_display_mode(Show& s) {
    for (const Candidate& c : candidates) {
        if (!mode_available(s, c.width, c.height, 16, c.kind)) continue;
        // A mode that lists well but does not set is passed over for the next candidate,
        // rather than presenting into a mode that is not there.
        if (!set_display_mode(s, c.width, c.height, 16, c.kind)) continue;
        // Must follow the mode set, which reprograms the CRTC register that this changes.
        if (c.line_doubling) set_line_doubling(s);
        s.display.present_frame = c.present;
        return;
    }
    report_no_mode(s);
}

void report_no_mode(Show& s) {
    host_print(s.host, no_mode_text);
    host_exit(s.host);
}

} // namespace retrace
