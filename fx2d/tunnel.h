// The tunnel: a texture wrapped round the inside of an endless tube seen down its axis.
//
// Two tables, built once, hold for every pixel of a 256x256 grid and of the 320x240 screen a
// TunnelEntry: byte 0 the depth, byte 1 the angle (256 per turn). Read as a little-endian
// word an entry is angle * 256 + depth, the index of a texel in a 256x256 texture whose
// column is depth and whose row is angle. The renderers add (or subtract) the phase pair
// p * 256 + p, p the low byte of fx_phase, as one 16-bit sum, so a carry out of the depth
// byte turns the angle by one.
#pragma once

#include "runner/show.h"

namespace retrace {

// tunnel_table_256 (axis at row 127, column 127) and tunnel_table_320 (axis at screen row
// 121, column 159).
void build_tunnel_tables(Show& s);
// The second image of tunnel_frame from texture_c, entry + pair.
void render_tunnel_image_2(Show& s);
// Both images of tunnel_frame: the first from texture_a at i = entry + pair, the second from
// texture_c at i with p added once more to its angle byte.
void render_tunnel_images(Show& s);
// Rows 0..127, columns 0..127 of the first image of tunnel_frame from texture_d, taken from
// table rows 0..127, columns 24..151; the other three quarters stay as they are.
void render_tunnel_window(Show& s);
// The whole page at back_buffer from texture_a, entry - pair.
void render_tunnel_screen(Show& s);

} // namespace retrace
