// The one way an RGB565 pixel becomes 8 bits per channel (PNG frames, the video, the web
// page's canvas): each field widened by repeating its top bits, so that black stays 0 and
// full intensity becomes 255.
#pragma once

#include <cstdint>

namespace retrace::frontends {

struct Rgb888 {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
};

constexpr Rgb888 widen_rgb565(uint16_t pixel) {
    const unsigned r = pixel >> 11, g = (pixel >> 5) & 63u, b = pixel & 31u;
    return {static_cast<uint8_t>((r << 3) | (r >> 2)), static_cast<uint8_t>((g << 2) | (g >> 4)),
            static_cast<uint8_t>((b << 3) | (b >> 2))};
}

static_assert(widen_rgb565(0xFFFF).r == 255 && widen_rgb565(0xFFFF).g == 255 &&
              widen_rgb565(0xFFFF).b == 255);
static_assert(widen_rgb565(0x0841).r == 8 && widen_rgb565(0x0841).g == 8 &&
              widen_rgb565(0x0841).b == 8);

} // namespace retrace::frontends
