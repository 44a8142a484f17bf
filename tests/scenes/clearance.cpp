/*
 * Measures how near a pixel is to a drawn outline by searching outwards from it, and finds the
 * closed-in pixels by flooding from the mask's edge and keeping what the flood misses.
 */
#include "clearance.h"

namespace retrace::testing {

int distance_to(const Mask& outline, int x, int y, int limit) {
    // Each d visits only the border of its square, so the first hit is the nearest; at() reads
    // false outside the mask.
    for (int d = 0; d <= limit; ++d)
        for (int dy = -d; dy <= d; ++dy)
            for (int dx = -d; dx <= d; ++dx)
                if ((dx == -d || dx == d || dy == -d || dy == d) && outline.at(x + dx, y + dy))
                    return d;
    return limit + 1;
}

Mask enclosed_by(const Mask& outline) {
    const int w = outline.width, h = outline.height;
    // Flood the clear pixels from the edge; whatever stays dry is closed in.
    Mask outside{w, h};
    std::vector<int> todo;
    const auto reach = [&](int x, int y) {
        // Marking a pixel before it is queued keeps it from being queued twice.
        if (x < 0 || y < 0 || x >= w || y >= h || outline.at(x, y) || outside.at(x, y)) return;
        outside.put(x, y);
        todo.push_back(y * w + x);
    };
    for (int x = 0; x < w; ++x) reach(x, 0), reach(x, h - 1);
    for (int y = 0; y < h; ++y) reach(0, y), reach(w - 1, y);
    while (!todo.empty()) {
        const int i = todo.back();
        todo.pop_back();
        reach(i % w - 1, i / w), reach(i % w + 1, i / w), reach(i % w, i / w - 1),
            reach(i % w, i / w + 1);
    }
    Mask inside{w, h};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (!outline.at(x, y) && !outside.at(x, y)) inside.put(x, y);
    return inside;
}

} // namespace retrace::testing
