// The frame pacer: how many ticks a frame runs, with and without music, in both pacing modes.
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "runner/script/script.h"
#include "support/test_show.h"

namespace retrace {
namespace {

int ticks_run = 0;
void count_tick(Show&) {
    ++ticks_run;
}

// A music clock the test sets value by value; each read takes the next value (the last one
// repeats).
std::deque<uint32_t> clock_values;
uint32_t scripted_clock(Show&) {
    const uint32_t v = clock_values.front();
    if (clock_values.size() > 1) clock_values.pop_front();
    return v;
}

struct PacerTest : ::testing::Test {
    testing::TestShow t{{}, false};
    Show& s = t.s();
    void SetUp() override {
        ticks_run = 0;
        clock_values.clear();
        set_tick_routine(s, count_tick, 60);
    }
    void with_music(uint32_t reference) {
        s.pacer.music_plays = 1;
        s.pacer.music_clock_last = reference;
        s.pacer.read_music_clock = scripted_clock;
    }
    int pace() {
        const int before = ticks_run;
        pace_frame(s);
        return ticks_run - before;
    }
};

TEST_F(PacerTest, MusicClockDifferencesBecomeTicksInBothModes) {
    // 60 ticks a second: a period of 1193180 / 60 = 19886 clock units.
    struct Case {
        bool uncapped;
        uint32_t delta;
        int ticks;
        uint32_t reference_after; // music_clock_last after the frame, from 1000
    };
    const Case cases[] = {
        {true, 50000, 2, 51000},             // remainder dropped: the reference moves to now
        {true, 10000, 1, 11000},             // less than a period still runs one tick
        {false, 50000, 2, 1000 + 2 * 19886}, // remainder carried to the next frame
        {false, 19886, 1, 1000 + 19886},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "uncapped " << c.uncapped << " delta " << c.delta);
        s.pacer.uncapped = c.uncapped;
        with_music(1000);
        clock_values = {1000 + c.delta};
        EXPECT_EQ(pace(), c.ticks);
        EXPECT_EQ(s.pacer.music_clock_last, c.reference_after);
    }
}

TEST_F(PacerTest, WaitsForADueTickUnlessUncapped) {
    with_music(1000);
    // Reads 10000 then 15000 after the reference: not yet a period; then 25000: one tick.
    clock_values = {11000, 16000, 26000};
    const uint64_t retraces = t.host().retraces_done;
    EXPECT_EQ(pace(), 1);
    EXPECT_EQ(t.host().retraces_done - retraces, 3u); // it kept waiting for retraces
    EXPECT_EQ(s.pacer.music_clock_last, 1000u + 19886u);

    s.pacer.uncapped = true;
    with_music(1000);
    clock_values = {11000};
    EXPECT_EQ(pace(), 1); // the literal pacer runs a tick early
    EXPECT_EQ(s.pacer.music_clock_last, 11000u);
}

TEST_F(PacerTest, AWrappedMusicClockRunsOneTickAndBecomesTheReference) {
    for (bool uncapped : {false, true}) {
        s.pacer.uncapped = uncapped;
        with_music(0xFFFFF000u);
        clock_values = {0x00000100u};
        EXPECT_EQ(pace(), 1);
        EXPECT_EQ(s.pacer.music_clock_last, 0x100u);
    }
}

TEST_F(PacerTest, WithoutMusicANewRateRunsOneTickWithoutWaiting) {
    for (bool uncapped : {false, true}) {
        SCOPED_TRACE(uncapped);
        testing::TestShow fresh{{}, false};
        Show& f = fresh.s();
        f.pacer.music_plays = 0;
        f.pacer.uncapped = uncapped;
        set_tick_routine(f, count_tick, 20);
        ticks_run = 0;
        pace_frame(f);
        EXPECT_EQ(ticks_run, 1);
        EXPECT_EQ(fresh.host().retraces_done, 0u);
        EXPECT_TRUE(fresh.host().timer_hooked);
        EXPECT_EQ(f.pacer.programmed_rate, 20);
        // The next frame waits for the retrace.
        pace_frame(f);
        EXPECT_GE(fresh.host().retraces_done, 1u);
    }
}

// A 12-tick scene on a 60 Hz display: the fixed pacer keeps the nominal rate, the literal
// one runs a tick on every frame and races five times too fast.
TEST_F(PacerTest, SlowSceneOnAFastDisplayWithoutMusic) {
    for (bool uncapped : {false, true}) {
        SCOPED_TRACE(uncapped);
        testing::TestShow fresh{{}, false};
        Show& f = fresh.s();
        f.pacer.music_plays = 0;
        f.pacer.uncapped = uncapped;
        set_tick_routine(f, count_tick, 12);
        ticks_run = 0;
        while (fresh.host().now < 10 * pc::timer_clock_hz) pace_frame(f);
        if (uncapped) {
            EXPECT_GE(ticks_run, 590);
        } else {
            EXPECT_NEAR(ticks_run, 120, 1);
        }
    }
}

TEST_F(PacerTest, EscapeHeldEndsTheShowBeforeAnyTick) {
    s.pacer.music_plays = 0;
    s.exits.escape_exit = escape_exit; // what the start-up installs
    host_keyboard_hook(s.host, true);
    host_key_state(s.host)[scan_escape] = 1;
    try {
        pace_frame(s);
        FAIL() << "pace_frame returned";
    } catch (const ShowExit& e) {
        EXPECT_EQ(e.code, 0);
    }
    EXPECT_EQ(ticks_run, 0);
    EXPECT_FALSE(t.host().keyboard.hooked);
    EXPECT_EQ(t.host().vga.current_mode, 0x03); // back in 80x25 text mode
}

// A Show whose start-up has not installed its ways out is a fault of the caller, reported
// rather than a call through nothing.
TEST_F(PacerTest, EscapeWithNoWayOutInstalledIsReported) {
    s.pacer.music_plays = 0;
    host_keyboard_hook(s.host, true);
    host_key_state(s.host)[scan_escape] = 1;
    EXPECT_THROW(pace_frame(s), std::logic_error);
    EXPECT_EQ(ticks_run, 0);
}

} // namespace
} // namespace retrace
