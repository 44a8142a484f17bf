// The span writers' inner loop: its vector form against the plain loop.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "render3d/detail/texel_run.h"

namespace retrace {
namespace {

TEST(TexelRun, FastFormWritesWhatThePlainLoopWrites) {
    std::mt19937 random(2024);
    std::vector<Pixel> texture(65536);
    for (Pixel& p : texture) p = static_cast<Pixel>(random());
    std::uniform_int_distribution<uint32_t> any;
    std::uniform_int_distribution<int32_t> length(0, 330), small_step(-600, 600);
    constexpr Pixel sentinel = 0xA5A5;
    for (int n = 0; n < 5000; ++n) {
        const int32_t count = length(random);
        const uint32_t u = any(random), v = any(random);
        // Steps as the rasterizer makes them: mostly a few texels a pixel, some wrapping.
        const bool wild = n % 4 == 0;
        const uint32_t du = wild ? any(random) : static_cast<uint32_t>(small_step(random));
        const uint32_t dv = wild ? any(random) : static_cast<uint32_t>(small_step(random));
        std::vector<Pixel> plain(count + 16, sentinel), fast(count + 16, sentinel);
        detail::write_texel_run_plain(plain.data(), count, texture.data(), u, v, du, dv);
        detail::write_texel_run(fast.data(), count, texture.data(), u, v, du, dv);
        ASSERT_EQ(fast, plain) << "run " << n << ": count " << count << " u " << u << " v " << v
                               << " du " << du << " dv " << dv;
        ASSERT_EQ(fast[count], sentinel);
    }
}

} // namespace
} // namespace retrace
