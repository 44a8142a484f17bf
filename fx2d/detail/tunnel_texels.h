// The tunnel renderers' inner loops, exposed for the test that compares their vector form
// with the plain one. Not for other units.
#pragma once

#include <cstdint>

#include "runner/bytes.h"
#include "runner/types.h"

namespace retrace::detail {

// out[k] = texture[(e + offset) mod 2^16] for k < count, e the little-endian word at
// entries + 2k.
inline void tunnel_texels_plain(Pixel* out, const uint8_t* entries, int32_t count,
                                const Pixel* texture, uint16_t offset) {
    for (int32_t k = 0; k < count; ++k)
        out[k] = texture[static_cast<uint16_t>(load_u16(entries + 2 * k) + offset)];
}

// Both tunnel images at once: with i = (e + offset) mod 2^16 as above, first[k] =
// first_texture[i] and second[k] = second_texture[(i + turn) mod 2^16].
inline void tunnel_texel_pairs_plain(Pixel* first, Pixel* second, const uint8_t* entries,
                                     int32_t count, const Pixel* first_texture,
                                     const Pixel* second_texture, uint16_t offset, uint16_t turn) {
    for (int32_t k = 0; k < count; ++k) {
        const auto i = static_cast<uint16_t>(load_u16(entries + 2 * k) + offset);
        first[k] = first_texture[i];
        second[k] = second_texture[static_cast<uint16_t>(i + turn)];
    }
}

// The same pixels, eight at a time where the processor has 128-bit integer vectors.
void tunnel_texels(Pixel* out, const uint8_t* entries, int32_t count, const Pixel* texture,
                   uint16_t offset);
void tunnel_texel_pairs(Pixel* first, Pixel* second, const uint8_t* entries, int32_t count,
                        const Pixel* first_texture, const Pixel* second_texture, uint16_t offset,
                        uint16_t turn);

} // namespace retrace::detail
