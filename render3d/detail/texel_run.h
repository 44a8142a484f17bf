// The rasterizer's inner loop, exposed for the test that compares its fast form with the
// plain one. Not for other units.
#pragma once

#include <cstdint>

#include "runner/types.h"

namespace retrace::detail {

// Writes `count` pixels to out[0..count-1]: pixel n is the texel at (v & FF00h) |
// (u >> 8 & FFh) of the 256x256 texture, u and v advancing by du and dv (mod 2^32) after
// every pixel. Uses the 8-lane form where the processor has it.
void write_texel_run(Pixel* out, int32_t count, const Pixel* texture, uint32_t u, uint32_t v,
                     uint32_t du, uint32_t dv);
// The same, one pixel at a time.
void write_texel_run_plain(Pixel* out, int32_t count, const Pixel* texture, uint32_t u,
                           uint32_t v, uint32_t du, uint32_t dv);

} // namespace retrace::detail
