// The rasterizer's inner loop, exposed for the test that compares its fast form with the
// plain one. Not for other units.
#pragma once

#include <cstdint>

#include "runner/types.h"

namespace retrace::detail {

// Writes `count` pixels to out[0..count-1]: pixel n is the texel at (v & FF00h) |
// (u >> 8 & FFh) of the 256x256 texture, u and v advancing by du and dv (mod 2^32) after
// every pixel, one pixel at a time.
inline void write_texel_run_plain(Pixel* out, int32_t count, const Pixel* texture, uint32_t u,
                                  uint32_t v, uint32_t du, uint32_t dv) {
    for (int32_t n = 0; n < count; ++n) {
        out[n] = texture[(v & 0xFF00u) | ((u >> 8) & 0xFFu)];
        u += du;
        v += dv;
    }
}

// The same for runs of 16 pixels or more, eight lanes at a time where the processor has
// 256-bit integer vectors.
void write_texel_run_long(Pixel* out, int32_t count, const Pixel* texture, uint32_t u, uint32_t v,
                          uint32_t du, uint32_t dv);

// The same pixels as write_texel_run_plain. Short runs (most rows of small or thin
// triangles) stay inline; long ones take the vector form.
inline void write_texel_run(Pixel* out, int32_t count, const Pixel* texture, uint32_t u, uint32_t v,
                            uint32_t du, uint32_t dv) {
    if (count < 16)
        write_texel_run_plain(out, count, texture, u, v, du, dv);
    else
        write_texel_run_long(out, count, texture, u, v, du, dv);
}

} // namespace retrace::detail
