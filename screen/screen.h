// Screen output: the back buffer's clear, the present routines and the display-mode
// selection through the display BIOS.
#pragma once

#include <cstdint>

#include "runner/show.h"

namespace retrace {

void clear_back_buffer(Show& s);
// A whole page (153,600 bytes) copied in main memory: a picture kept in saved_frame or the
// second page brought back, or kept.
void copy_page(Show& s, Pixel* destination, const Pixel* source);
// Calls the present routine chosen by select_display_mode.
void present_frame(Show& s);
void set_bank_window(Show& s, int32_t window);
void set_line_doubling(Show& s);

void present_lfb_320(Show& s);
void present_banked_320(Show& s);
void present_lfb_640(Show& s);
void present_banked_640(Show& s);

void select_display_mode(Show& s);
bool load_vbe_info(Show& s);
enum class FrameBuffer : uint8_t { banked, linear };
bool mode_available(Show& s, int width, int height, int bits, FrameBuffer kind);
bool set_display_mode(Show& s, int width, int height, int bits, FrameBuffer kind);
// The mode number of the first table entry of that size and colour depth, or -1.
int32_t find_mode(Show& s, int width, int height, int bits);
[[noreturn]] void report_no_mode(Show& s);
// Initialises the display state (present_frame := report_no_mode, the low-memory blocks).
void init_display_state(Show& s);

} // namespace retrace
