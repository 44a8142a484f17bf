// A digest of one 320x240 page, for tests that compare pictures of two runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runner/types.h"

namespace retrace::testing {

// 64-bit FNV-1a over the page's bytes.
inline uint64_t picture_digest(const Pixel* picture) {
    uint64_t h = 1469598103934665603ull;
    const auto* bytes = reinterpret_cast<const uint8_t*>(picture);
    for (size_t i = 0; i < static_cast<size_t>(page_bytes); ++i)
        h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

} // namespace retrace::testing
