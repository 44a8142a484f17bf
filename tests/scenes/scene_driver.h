// Runs a scene on the test machine with its tick routine and an exact number of ticks per
// frame, and keeps what the presented frames showed. The music clock is replaced by one
// that advances by whole tick periods per frame, so a test states how far each frame goes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "runner/runner.h"
#include "support/test_show.h"

namespace retrace::testing {

struct StopScene {};

class SceneDriver {
  public:
    // ticks_after_frame(k): the scene's total ticks once the k-th pace_frame (1, 2, ...) has
    // run; it must rise by at least one per pace.
    SceneDriver(Show& s, TickRoutine tick, int32_t rate,
                std::function<uint32_t(uint64_t)> ticks_after_frame);
    ~SceneDriver();

    // Keep a copy of the visible page of these presented frames (1-based).
    void keep_frames(std::vector<uint64_t> frames) { wanted_ = std::move(frames); }
    // Throw StopScene after presenting this frame (0: never).
    void stop_after(uint64_t frame) { stop_after_ = frame; }

    uint64_t frames() const { return s_.observe.frames_presented; }
    const std::vector<Pixel>& frame(uint64_t number) const;

  private:
    static uint32_t clock(Show& s);
    void presented(Show& s);

    Show& s_;
    int32_t rate_;
    std::function<uint32_t(uint64_t)> ticks_after_frame_;
    std::vector<uint64_t> wanted_;
    std::vector<std::pair<uint64_t, std::vector<Pixel>>> kept_;
    uint64_t stop_after_ = 0;
    uint64_t paces_ = 0;
    Watchers<Show&>::Registration presents_;
};

// A page-sized picture of a pattern that no routine here produces by chance.
void fill_pattern(Pixel* pixels, int count, uint32_t seed);
// The channel-wise clamped sum, written out here so the scenes' use of it is checked
// against a second reading of the rule.
Pixel saturating_sum(Pixel a, Pixel b);
constexpr Pixel negation(Pixel p) {
    return static_cast<Pixel>(0x10000 - p);
}

} // namespace retrace::testing
