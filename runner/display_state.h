// The display set-up's state: the mode found, the present routine chosen for it and the
// bank-switch mechanism. screen/ owns it; the type lives here, on the floor, so that Show
// can hold it without the floor including a folder above it.
#pragma once

#include <cstdint>

#include "runner/types.h"

namespace retrace {

struct ModeEntry {
    uint16_t number = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t colour_bits = 0;
    bool operator==(const ModeEntry&) const = default;
};

enum class BankMechanism : uint8_t { vbe_function, protected_mode_function };

struct Display {
    ShowRoutine present_frame = nullptr; // set by select_display_mode; report_no_mode at first
    uint8_t* frame_buffer = nullptr;
    bool frame_buffer_mapped = false;
    uint8_t* vga_window = nullptr;
    uint8_t* vbe_info = nullptr;  // 256 bytes in the first MiB
    uint8_t* mode_info = nullptr; // 256 bytes in the first MiB
    ModeEntry mode_table[254];
    int32_t mode_count = 0;
    BankMechanism bank_mechanism = BankMechanism::vbe_function;
    uint32_t window_function_address = 0; // linear address of the protected-mode function
    int32_t scan_line_pixels = 0;
    bool operator==(const Display&) const = default;
};

} // namespace retrace
