/*
 * Checks how the music player shares the machine's timer: finding the sound card in the
 * environment, turning a tempo into a tick period, hooking and releasing the timer interrupt, and
 * setting the player up. The interrupt tests share a small harness that starts a one-note song and
 * then steps the emulated machine from one timer interrupt to the next. Since time moves only when
 * a test advances it, interval and tick counts are compared exactly. The setup test goes through
 * the whole music setup instead, including the two cases where no music plays.
 */
#include <gtest/gtest.h>

#include "music/music.h"
#include "music_fixture.h"

namespace retrace::testing {
namespace {

TEST(FindCardPort, EnvironmentStrings) {
    struct Case {
        std::vector<std::string> environment;
        uint16_t port;
    };
    // The last case shows that a refused entry does not end the search: 340 is passed over and the
    // later 230 entry gives 0x230.
    const Case cases[] = {
        {{"ULTRASND=240,1,1,11,7"}, 0x240},
        {{"ULTRASND=220,1,1,11,7"}, 0x220},
        {{"PATH=C:\\", "ULTRASND=260,5,5,7,7"}, 0x260},
        {{"ULTRASND=340,5,5,7,7"}, 0},
        {{"ULTRASND=240,@,1,11,7"}, 0},
        {{"ULTRASND=240,"}, 0x240}, // nothing after position 12 is needed
        {{"ULTRASND=240"}, 0},      // too short
        {{"ultrasnd=240,1,1,11,7"}, 0},
        {{"ULTRASND=2F0,1"}, 0x260}, // the low four bits of 'F' (0x46) are 6
        {{}, 0},
        {{"ULTRASND=340,1", "ULTRASND=230,1,1"}, 0x230},
    };
    for (const Case& c : cases) {
        pc::MachineConfig config;
        config.environment = c.environment;
        TestShow t(config, false);
        // back() on an empty vector is undefined, so the case without any strings needs its own
        // label.
        EXPECT_EQ(find_card_port(t.s()), c.port)
            << (c.environment.empty() ? "" : c.environment.back());
    }
}

TEST(TickPeriod, FromTempo) {
    EXPECT_EQ(tick_period_for_tempo(125), 23868u);
    EXPECT_EQ(tick_period_for_tempo(40), 74590u);
    EXPECT_EQ(tick_period_for_tempo(255), 11700u);
    EXPECT_EQ(tick_period_for_tempo(0), 2983615u);
}

// A song at a tempo, started with the timer hooked; a counting handler stands in for the
// previous timer vector.
struct TimerRun {
    explicit TimerRun(uint8_t tempo) : f(song(tempo)) {
        // The vector must be set before start(), which hooks the timer; music_stop later has to
        // give this same handler back. The handler keeps a pointer to this object, so a TimerRun
        // must stay where it was built.
        f.machine().vectors[8] = InterruptVector{&count, this};
        f.start();
        start_clock = f.machine().now;
    }
    // Static because it runs in the constructor's initializer list, before any member exists. The
    // note on row 0 is the one the music clock test waits to hear.
    static Song song(uint8_t tempo) {
        Song s = one_pattern_song({looped_instrument()}, 1, 64);
        s.patterns[0].cells[0][0] = {49, 1, 0, 0, 0};
        s.tempo = tempo;
        return s;
    }
    static void count(void* self) {
        static_cast<TimerRun*>(self)->previous_calls.push_back(
            static_cast<TimerRun*>(self)->interrupts);
    }
    // Runs the next timer interrupt; returns its distance from the one before.
    uint64_t next_interrupt() {
        const uint64_t at = pc::pit_next_interrupt(f.machine().pit);
        const uint64_t distance = at - last;
        // Counted before the advance, because count() runs inside it and records the number of the
        // interrupt being served, starting from 1.
        ++interrupts;
        f.machine().advance_to(at);
        last = at;
        return distance;
    }
    MusicFixture f;
    uint64_t start_clock = 0;
    // Starting at 0 makes the first distance the absolute clock of the first interrupt.
    uint64_t last = 0;
    int interrupts = 0;
    std::vector<int> previous_calls;
};

TEST(TimerInterrupt, IntervalsAndTicksAtTempo125) {
    TimerRun r(125);
    std::vector<uint64_t> distances;
    std::vector<uint64_t> ticks;
    for (int i = 0; i < 6; ++i) {
        distances.push_back(r.next_interrupt());
        ticks.push_back(r.f.m().tick_number);
    }
    EXPECT_EQ(distances, (std::vector<uint64_t>{65536, 23868, 23868, 23868, 23868, 23868}));
    EXPECT_EQ(ticks, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
}

// A period of 74590 clocks exceeds the timer's largest count of 65536, so it is run as 65536 +
// 9054, and only one interrupt of each pair advances the tick.
TEST(TimerInterrupt, LongTicksAreSplitAtTempo40) {
    TimerRun r(40);
    std::vector<uint64_t> distances;
    std::vector<uint64_t> ticks;
    for (int i = 0; i < 7; ++i) {
        distances.push_back(r.next_interrupt());
        ticks.push_back(r.f.m().tick_number);
    }
    EXPECT_EQ(distances, (std::vector<uint64_t>{65536, 65536, 9054, 65536, 9054, 65536, 9054}));
    EXPECT_EQ(ticks, (std::vector<uint64_t>{1, 1, 2, 2, 3, 3, 4}))
        << "a tick at the first interrupt of each group";
}

TEST(TimerInterrupt, PreviousHandlerCadence) {
    TimerRun r(125);
    for (int i = 0; i < 18; ++i) r.next_interrupt();
    // The calls fit a running sum of 23868 per interrupt that gives up 65536 at each call. After
    // the call at 1, interrupt 4 reaches 71604 and leaves 6068. The remainders add up until
    // interrupt 12 reaches 65940, only two interrupts after the call at 10.
    EXPECT_EQ(r.previous_calls, (std::vector<int>{1, 4, 7, 10, 12, 15, 18}));
}

TEST(TimerInterrupt, BusyPlayerLosesTheTick) {
    TimerRun r(125);
    r.next_interrupt();
    r.f.p().player_busy = true;
    r.next_interrupt();
    EXPECT_EQ(r.f.m().tick_number, 1u);
    r.f.p().player_busy = false;
    r.next_interrupt();
    EXPECT_EQ(r.f.m().tick_number, 2u) << "the lost tick is not made up";
}

TEST(MusicClock, StartValueRiseAndZeroAtTheFirstSoundingRow) {
    TimerRun r(125);
    Show& s = r.f.s();
    // The clock is unsigned and starts below zero, hence the cast: one full count of 65536 to the
    // first interrupt, then one tick of 23868 until the note sounds.
    EXPECT_EQ(static_cast<int32_t>(music_clock(s)), -65536 - 23868);
    r.f.machine().advance_to(r.start_clock + 1000);
    EXPECT_EQ(static_cast<int32_t>(music_clock(s)), -65536 - 23868 + 1000);
    r.next_interrupt(); // tick 1: the first row is read
    EXPECT_EQ(static_cast<int32_t>(music_clock(s)), -23868);
    EXPECT_EQ(r.f.machine().gf1.voices[0].control & 1, 1) << "nothing sounds yet";
    r.next_interrupt(); // tick 2: update_voices sends it
    EXPECT_EQ(music_clock(s), 0u);
    EXPECT_EQ(r.f.machine().gf1.voices[0].control & 1, 0) << "the first note sounds";
    uint32_t last = music_clock(s);
    // Steps of 997 clocks do not divide the tick period, so the samples fall at varying places
    // between interrupts and a jump at a tick would show as a difference other than 997.
    for (uint64_t t = r.f.machine().now + 997; t < r.start_clock + 1193180; t += 997) {
        r.f.machine().advance_to(t);
        const uint32_t now = music_clock(s);
        EXPECT_EQ(now - last, 997u);
        last = now;
    }
}

TEST(MusicStop, GivesBackTimerVectorAndCard) {
    TimerRun r(125);
    for (int i = 0; i < 5; ++i) r.next_interrupt();
    music_stop(r.f.s());
    Host& m = r.f.machine();
    EXPECT_EQ(m.vectors[8].routine, &TimerRun::count);
    EXPECT_EQ(m.pit.reload, 65536u);
    EXPECT_EQ(m.gf1.active_voices, 14u);
    // All 32 voices are checked, including those beyond the 14 active ones.
    for (uint32_t v = 0; v < 32; ++v) {
        EXPECT_EQ(m.gf1.voices[v].control & 1, 1);
        EXPECT_EQ(m.gf1.voices[v].volume, 0);
    }
    EXPECT_EQ(m.gf1.mix_control, 8) << "line input back on";
}

TEST(MusicSetup, CardWorkAreaAndEmbeddedModule) {
    {
        TestShow t(card_config(), false);
        music_setup(t.s());
        EXPECT_EQ(t.s().pacer.music_plays, 1);
        ASSERT_NE(t.s().music, nullptr);
        EXPECT_EQ(t.s().music->player.tick_period, 23868u);
        EXPECT_EQ(t.host().vectors[8].routine, &timer_interrupt);
        // The first tick comes at 65536 and the others 23868 apart, so about 48 are due by this
        // clock; the bound of 40 leaves some room.
        t.host().advance_to(1193180);
        EXPECT_GT(t.s().music->tick_number, 40u);
        music_stop(t.s());
    }
    {
        pc::MachineConfig config;
        config.environment = {"PATH=C:\\"};
        TestShow t(config, false);
        music_setup(t.s());
        EXPECT_EQ(t.s().pacer.music_plays, 0);
        EXPECT_NE(t.host().vectors[8].routine, &timer_interrupt);
    }
    {
        pc::MachineConfig config = card_config();
        // The card is still found here, but the limit is too small for the work area, so setup
        // must leave the music pointer null.
        config.memory_limit_bytes = 4096;
        TestShow t(config, false);
        music_setup(t.s());
        EXPECT_EQ(t.s().pacer.music_plays, 0) << "no work area";
        EXPECT_EQ(t.s().music, nullptr);
    }
}

} // namespace
} // namespace retrace::testing
