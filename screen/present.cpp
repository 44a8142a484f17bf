// The back buffer's clear and the present routines: the visible page copied to video memory
// in the layout of the mode set, 640 bytes a row in the 320-wide modes and 1280 in the
// 640-wide ones, so that a plain copy (or a copy with every pixel doubled) puts each page row
// on its own video row. No routine copies the page's bottom row whole.
#include <cstring>

#include "runner/bytes.h"
#include "screen/screen.h"

namespace retrace {

namespace {

constexpr uint32_t shown_bytes_320 = 152960; // 239 rows of 640 bytes
constexpr uint32_t window_bytes = 65536;
constexpr int32_t shown_pixels_640 = 76480;  // 239 rows of 320 pixels
constexpr int32_t window_pixels_640 = 16384; // doubled, one 64 KiB window
constexpr int32_t last_window_pixels_640 = 11104;

constexpr uint16_t port_crtc_index = 0x3D4;
constexpr uint16_t port_crtc_data = 0x3D5;
constexpr uint8_t crtc_max_scan_line = 9;

// Every source pixel written twice, as one 32-bit word.
void copy_doubled(uint8_t* destination, const Pixel* source, int32_t pixels) {
    for (int32_t i = 0; i < pixels; ++i) {
        const uint32_t p = source[i];
        store_u32(destination + 4 * i, p | (p << 16));
    }
}

} // namespace

void clear_back_buffer(Show& s) {
    host_charge(s.host, WorkKind::clear_byte, page_bytes);
    std::memset(s.buffers.back_buffer, 0, page_bytes);
}

void copy_page(Show& s, Pixel* destination, const Pixel* source) {
    host_charge(s.host, WorkKind::copy_byte, page_bytes);
    std::memcpy(destination, source, page_bytes);
}

void present_frame(Show& s) {
    s.display.present_frame(s);
    ++s.observe.frames_presented;
    s.observe.presents.notify(s);
}

void set_bank_window(Show& s, int32_t window) {
    RealModeRegisters r;
    r.ebx = 0; // BH 0: set the position, BL 0: window A
    r.edx = static_cast<uint32_t>(window) & 0xFFFF;
    if (s.display.bank_mechanism == BankMechanism::protected_mode_function) {
        host_charge(s.host, WorkKind::bank_switch_function, 1);
        host_call_bios_code(s.host, s.display.window_function_address, r);
    } else {
        r.eax = 0x4F05;
        host_charge(s.host, WorkKind::bank_switch_bios, 1);
        host_real_mode_int(s.host, 0x10, r);
    }
}

void set_line_doubling(Show& s) {
    host_out8(s.host, port_crtc_index, crtc_max_scan_line);
    host_out8(s.host, port_crtc_data, 1);
}

void present_lfb_320(Show& s) {
    host_charge(s.host, WorkKind::present_byte, shown_bytes_320);
    std::memcpy(s.display.frame_buffer, s.buffers.back_buffer, shown_bytes_320);
}

void present_banked_320(Show& s) {
    host_charge(s.host, WorkKind::present_byte, shown_bytes_320);
    const auto* source = reinterpret_cast<const uint8_t*>(s.buffers.back_buffer);
    uint32_t done = 0;
    for (int32_t window = 0; done < shown_bytes_320; ++window) {
        const uint32_t share =
            shown_bytes_320 - done < window_bytes ? shown_bytes_320 - done : window_bytes;
        set_bank_window(s, window);
        std::memcpy(s.display.vga_window, source + done, share);
        done += share;
    }
}

void present_lfb_640(Show& s) {
    host_charge(s.host, WorkKind::present_byte, 4 * shown_pixels_640);
    copy_doubled(s.display.frame_buffer, s.buffers.back_buffer, shown_pixels_640);
}

void present_banked_640(Show& s) {
    const Pixel* source = s.buffers.back_buffer;
    host_charge(s.host, WorkKind::present_byte,
                4 * (4 * window_pixels_640 + last_window_pixels_640));
    for (int32_t window = 0; window < 5; ++window) {
        set_bank_window(s, window);
        const int32_t share = window < 4 ? window_pixels_640 : last_window_pixels_640;
        copy_doubled(s.display.vga_window, source, share);
        source += share;
    }
}

} // namespace retrace
