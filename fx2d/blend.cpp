// Saturating addition of RGB565 pixels and the two page blends built on it.
//
// saturation_tables: 64 KiB for the high bytes (red fields added, clamped at F8h, bits 2..0
// left 0), then 64 KiB for the low bytes (blue fields added, clamped at 1Fh, bits 7..5 left
// 0), each indexed by first byte * 256 + second byte. Green straddles the two bytes and is
// added with a mask and a clamp.
#include "fx2d/blend.h"

namespace retrace {

namespace {

constexpr int table_size = 256 * 256;
constexpr uint32_t red_mask = 0xF800;
constexpr uint32_t green_mask = 0x07E0;
constexpr uint32_t blue_mask = 0x001F;

inline Pixel* second_page(Show& s) { return s.buffers.back_buffer + page_pixels; }

// The same sum as add_pixels_saturated, channel by channel in plain arithmetic: the tables
// hold exactly these clamped fields. Written without a lookup so that a page loop runs as
// wide vector code; the blend tests compare it with the table lookups over every byte pair.
inline Pixel add_fields_saturated(uint32_t p, uint32_t q) {
    uint32_t red = (p & red_mask) + (q & red_mask);
    uint32_t green = (p & green_mask) + (q & green_mask);
    uint32_t blue = (p & blue_mask) + (q & blue_mask);
    red = red > red_mask ? red_mask : red;
    green = green > green_mask ? green_mask : green;
    blue = blue > blue_mask ? blue_mask : blue;
    return static_cast<Pixel>(red | green | blue);
}

} // namespace

void build_saturation_tables(Show& s) {
    uint8_t* high = s.buffers.saturation_tables;
    uint8_t* low = high + table_size;
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t b = 0; b < 256; ++b) {
            const uint32_t red = (a & 0xF8) + (b & 0xF8);
            const uint32_t blue = (a & 0x1F) + (b & 0x1F);
            high[a * 256 + b] = static_cast<uint8_t>(red > 0xF8 ? 0xF8 : red);
            low[a * 256 + b] = static_cast<uint8_t>(blue > 0x1F ? 0x1F : blue);
        }
    }
}

Pixel add_pixels_saturated(const Show& s, Pixel first, Pixel second) {
    const uint8_t* high = s.buffers.saturation_tables;
    const uint8_t* low = high + table_size;
    const uint32_t hi = high[(first >> 8) * 256 + (second >> 8)];
    const uint32_t lo = low[(first & 0xFF) * 256 + (second & 0xFF)];
    uint32_t green = (first & green_mask) + (second & green_mask);
    if (green > green_mask) green = green_mask;
    return static_cast<Pixel>(hi * 256 + lo + green);
}

// Both blends visit the pixels from the last to the first; each pixel depends only on the
// two pixels at its own position, so the order is not visible.
void blend_pages_masked(Show& s) {
    Pixel* visible = s.buffers.back_buffer;
    const Pixel* layer = second_page(s);
    for (int k = page_pixels - 1; k >= 0; --k) {
        const Pixel q = layer[k];
        // A black layer pixel leaves the picture as it is (adding it would too).
        visible[k] = q == 0 ? visible[k] : add_fields_saturated(visible[k], q);
    }
}

void blend_pages(Show& s) {
    Pixel* visible = s.buffers.back_buffer;
    const Pixel* layer = second_page(s);
    for (int k = page_pixels - 1; k >= 0; --k) visible[k] = add_fields_saturated(visible[k], layer[k]);
}

} // namespace retrace
