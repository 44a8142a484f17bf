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
constexpr uint16_t red_mask = 0xF800;
constexpr int16_t green_mask = 0x07E0;
constexpr int16_t blue_mask = 0x001F;

// On x86-64 the page loop is built twice, for the baseline and for AVX2 (twice as many pixels
// per instruction), and the loader picks the one the processor runs. Not under the thread
// sanitizer, whose runtime is not up yet when the loader picks, and not with clang, whose
// link-time optimisation drops the picker of a clone in an unnamed namespace (as the card's
// mix and the texture blur, clang builds the baseline alone).
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__clang__) &&         \
    !defined(__SANITIZE_THREAD__)
#define RETRACE_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define RETRACE_WIDE_VECTORS
#endif

inline Pixel* second_page(Show& s) {
    return s.buffers.back_buffer + page_pixels;
}

// The same sum as add_pixels_saturated, channel by channel in plain arithmetic: the tables
// hold exactly these clamped fields. Written without a lookup, in 16 bits and with every sum
// below 8000h (red is moved down two bits first) so that a page loop becomes wide vector code
// with signed 16-bit minimums; the blend tests compare it with the table lookups over every
// byte pair.
inline Pixel add_fields_saturated(Pixel p, Pixel q) {
    constexpr int16_t quarter_red = red_mask >> 2;
    auto at_most = [](int16_t v, int16_t limit) { return v > limit ? limit : v; };
    const auto red = at_most(
        static_cast<int16_t>(((p >> 2) & quarter_red) + ((q >> 2) & quarter_red)), quarter_red);
    const auto green =
        at_most(static_cast<int16_t>((p & green_mask) + (q & green_mask)), green_mask);
    const auto blue = at_most(static_cast<int16_t>((p & blue_mask) + (q & blue_mask)), blue_mask);
    return static_cast<Pixel>((red << 2) | green | blue);
}

} // namespace

void build_saturation_tables(Show& s) {
    host_charge(s.host, WorkKind::table_entry, 2 * table_size);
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
    const auto green_field = static_cast<uint32_t>(green_mask);
    uint32_t green = (first & green_field) + (second & green_field);
    if (green > green_field) green = green_field;
    return static_cast<Pixel>(hi * 256 + lo + green);
}

// Each pixel of a blend depends only on the two pixels at its own position, so the order of
// the visits is not visible; the loops run forwards, which the compiler turns into full-width
// vector code (a backward loop gets half the width).
namespace {

RETRACE_WIDE_VECTORS void add_layer(Pixel* visible, const Pixel* layer) {
    for (int k = 0; k < page_pixels; ++k) visible[k] = add_fields_saturated(visible[k], layer[k]);
}

} // namespace

void blend_pages(Show& s) {
    host_charge(s.host, WorkKind::blend_pixel, page_pixels);
    add_layer(s.buffers.back_buffer, second_page(s));
}

void blend_pages_masked(Show& s) {
    // Black layer pixels are to leave the picture as it is. Adding 0 does exactly that, so in
    // vector code, where a whole row of pixels is summed at once, skipping them gains nothing:
    // the masked blend is the plain sum.
    blend_pages(s);
}

} // namespace retrace
