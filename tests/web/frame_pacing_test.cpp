// The page's machine moving on by whole retraces at animation frames, against a wanted time
// that moves a frame's time each frame with noise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "frontends/web/frame_pacing.h"

namespace {

using retrace::frontends::web::retraces_to_move;

// Runs `frames` animation frames with the wanted time at `phase` past a retrace plus noise
// of up to `noise` retraces, moving `rate` retraces a frame; returns the retraces moved in
// each frame, and in `worst` the largest distance left between the wanted time and the one
// reached.
std::vector<uint64_t> run(double phase, double noise, double rate, int frames, double& worst) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(-noise, noise);
    std::vector<uint64_t> moved;
    uint64_t at = 0;
    worst = 0;
    for (int f = 0; f < frames; ++f) {
        // The wanted time at this frame's end: one retrace on from the last.
        const double wanted = rate * f + 1 + phase + jitter(random);
        const uint64_t steps = retraces_to_move(wanted - static_cast<double>(at));
        at += steps;
        moved.push_back(steps);
        worst = std::max(worst, std::abs(wanted - static_cast<double>(at)));
    }
    return moved;
}

TEST(FramePacing, OneRetraceAFrameWhereverTheWantedTimeLies) {
    // A wanted time right at a retrace (phase 0) is the case that moving straight there
    // turns into 0 and 2 by the noise. One near the band's edge settles within a few frames.
    for (const double phase : {0.0, 0.02, -0.02, 0.5, 0.7, -0.7}) {
        double worst = 0;
        const std::vector<uint64_t> moved = run(phase, 0.1, 1.0, 3000, worst);
        for (size_t f = 10; f < moved.size(); ++f)
            ASSERT_EQ(moved[f], 1u) << "phase " << phase << ", frame " << f;
        EXPECT_LT(worst, 1.0) << "phase " << phase;
        EXPECT_EQ(moved.back(), 1u);
    }
}

TEST(FramePacing, DriftIsTakenUpARetraceAtATime) {
    // The page's frames a little slower and a little faster than the show's retraces.
    for (const double rate : {1.004, 0.996}) {
        double worst = 0;
        const std::vector<uint64_t> moved = run(0, 0.1, rate, 3000, worst);
        int other = 0;
        for (uint64_t m : moved) {
            ASSERT_LE(m, 2u) << "rate " << rate;
            other += m != 1;
        }
        // 12 retraces of drift over the run, each taken up by one frame of 0 or 2.
        EXPECT_GE(other, 10) << "rate " << rate;
        EXPECT_LE(other, 14) << "rate " << rate;
        EXPECT_LT(worst, 1.9) << "rate " << rate;
    }
}

TEST(FramePacing, CatchesUpAfterAStallAndWaitsWhileTheSoundStands) {
    struct Case {
        double ahead;
        uint64_t moved;
    };
    // A stall of several frames is caught up in one; a wanted time behind the machine (the
    // sound paused, or the machine ran ahead through busy time) moves nothing.
    for (const Case c :
         std::vector<Case>{{6.2, 6}, {2.6, 3}, {1.8, 2}, {1.7, 1}, {0.3, 1}, {0.2, 0}, {-3, 0}})
        EXPECT_EQ(retraces_to_move(c.ahead), c.moved) << "ahead " << c.ahead;
}

} // namespace
