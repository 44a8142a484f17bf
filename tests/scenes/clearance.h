// Where text stands against a drawn outline: how far a pixel is from the outline, and which
// pixels the outline closes in. Both read a mask of width x height, row by row, non-zero where
// the outline is drawn.
#pragma once

#include <cstdint>
#include <vector>

namespace retrace::testing {

struct Mask {
    int width = 0, height = 0;
    std::vector<uint8_t> set = std::vector<uint8_t>(static_cast<std::size_t>(width * height));
    bool at(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height &&
               set[static_cast<std::size_t>(y * width + x)] != 0;
    }
    void put(int x, int y) { set[static_cast<std::size_t>(y * width + x)] = 1; }
};

// The distance (the larger of the column and the row difference) from (x, y) to the nearest
// set pixel of `outline`; `limit` + 1 when none is as near as `limit`.
int distance_to(const Mask& outline, int x, int y, int limit);

// The pixels that the outline closes in: clear ones from which no path through clear pixels
// (steps up, down, left or right) leads to the mask's edge.
Mask enclosed_by(const Mask& outline);

} // namespace retrace::testing
