// The music clock through its 32-bit wrap (about 60 minutes into a song), read the way the
// frame pacer reads it, with the real timer interrupt and player behind it.
#include <gtest/gtest.h>

#include "music/music.h"
#include "music/music_state.h"
#include "pc/machine.h"
#include "runner/runner.h"
#include "support/test_show.h"

namespace retrace {
namespace {

int ticks_run = 0;
void count_tick(Show&) {
    ++ticks_run;
}

// The embedded song playing, its clock moved on so that it wraps `seconds_to_wrap` from now.
struct WrapRun {
    explicit WrapRun(double seconds_to_wrap) {
        music_setup(s);
        if (s.pacer.music_plays == 0) throw std::runtime_error("no music");
        s.pacer.read_music_clock = music_clock; // as the start-up installs it
        const uint32_t now = music_clock(s);
        const auto before_wrap = static_cast<uint32_t>(seconds_to_wrap * pc::timer_clock_hz);
        s.music->player.clock_base += (0u - before_wrap) - now;
    }
    testing::TestShow t{[] {
        pc::MachineConfig config;
        config.environment = {"ULTRASND=240,1,1,11,7"};
        return config;
    }()};
    Show& s = t.s();
};

TEST(MusicClockWrap, RisesWithTheMachinesTimeThroughTheWrap) {
    WrapRun run(5.0);
    Host& machine = run.t.host();
    uint32_t previous = music_clock(run.s);
    uint64_t previous_time = machine.now;
    bool wrapped = false;
    // Ten seconds of retraces at 60 Hz, the clock read once at each.
    for (int frame = 0; frame < 600; ++frame) {
        pc::advance_to_next_retrace(machine);
        const uint32_t now = music_clock(run.s);
        wrapped |= now < previous;
        // Modulo 2^32 the clock moves exactly as far as the machine's time.
        EXPECT_EQ(now - previous, static_cast<uint32_t>(machine.now - previous_time))
            << "frame " << frame;
        previous = now;
        previous_time = machine.now;
    }
    EXPECT_TRUE(wrapped);
}

// Across the wrap a 60-tick scene on a 60 Hz display keeps its pace: one tick a frame on
// average, every frame at least one, no burst; the wrapped frame runs one tick and the
// remainder carried before it is lost (at most one tick).
TEST(MusicClockWrap, PacerKeepsItsRateAcrossTheWrap) {
    for (bool uncapped : {false, true}) {
        SCOPED_TRACE(uncapped ? "uncapped" : "capped");
        WrapRun run(5.0);
        Show& s = run.s;
        s.pacer.uncapped = uncapped;
        set_tick_routine(s, count_tick, 60);
        s.pacer.music_clock_last = music_clock(s);
        ticks_run = 0;
        const uint64_t start = run.t.host().now;
        int most = 0;
        for (int frame = 0; frame < 600; ++frame) {
            const int before = ticks_run;
            pace_frame(s);
            most = std::max(most, ticks_run - before);
        }
        const double seconds = static_cast<double>(run.t.host().now - start) / pc::timer_clock_hz;
        const double due = seconds * pc::timer_clock_hz / (pc::timer_clock_hz / 60);
        EXPECT_LE(most, 2);
        EXPECT_NEAR(ticks_run, due, 2.0) << seconds << " s";
        EXPECT_NEAR(seconds, 10.0, 0.2);
    }
}

} // namespace
} // namespace retrace
