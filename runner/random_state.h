// The texture generator's random sequence and recursion range. texgen/ owns it; the type
// lives here, on the floor, so that Show can hold it without the floor including a folder
// above it.
#pragma once

#include <cstdint>

namespace retrace {

struct RandomState {
    uint16_t random_seed = 44085; // 0xAC35, never reset
    int16_t displacement_range = 0;
    int32_t blur_passes = 5;
    bool operator==(const RandomState&) const = default;
};

} // namespace retrace
