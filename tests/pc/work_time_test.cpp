// The show's work on a PC of the period: charged where it is done, passed on the timeline at
// the next moment that can see time, with the timer's interrupts and the display's retraces
// at their own clocks on the way; a PC of today takes none.
#include <gtest/gtest.h>

#include <vector>

#include "pc/machine.h"
#include "pc/snapshot.h"
#include "runner/host.h"
#include "runner/pit_registers.h"

namespace retrace {
namespace {

// A processor at the timer's own clock, so that a cycle is a timer clock: a vertex 100
// clocks, a tunnel pixel a quarter of one; and a display bus that writes two bytes a clock.
const pc::MachineProfile& clock_rate_pc() {
    static const pc::MachineProfile profile{
        "test", "a processor at the timer's clock", pc::timer_clock_hz,
        pc::ProcessorCycles{.tunnel_pixel = 0.25, .vertex = 100},
        pc::BusRates{.video_write_mb_per_s = 2.38636}};
    return profile;
}

Host& with_profile(Host& m, const pc::MachineProfile& profile) {
    m.set_profile(profile);
    return m;
}

struct Recorder {
    Host* machine = nullptr;
    std::vector<uint64_t> clocks;
};
void record_interrupt(void* context) {
    auto* r = static_cast<Recorder*>(context);
    r->clocks.push_back(r->machine->now);
}

void program_rate(Host& m, uint32_t count) {
    host_out8(m, pit_port::control,
              pit_control_word(0, pit_access::low_high, pit_mode::rate_generator));
    host_out8(m, pit_port::counter0, static_cast<uint8_t>(count));
    host_out8(m, pit_port::counter0, static_cast<uint8_t>(count >> 8));
}

TEST(WorkTime, TodaysPcTakesNoTimeForAnyWork) {
    Host m({});
    ASSERT_EQ(m.config.profile, &pc::today_profile());
    for (int k = 0; k < work_kinds; ++k) host_charge(m, static_cast<WorkKind>(k), 1u << 30);
    host_in8(m, pit_port::counter0);
    host_wait_vertical_retrace(m);
    EXPECT_EQ(m.now, m.retrace_clock(1));
    EXPECT_EQ(m.retraces_done, 1u);
}

TEST(WorkTime, ChargedWorkPassesAtTheNextPortAndNotBefore) {
    Host m({});
    with_profile(m, clock_rate_pc());
    host_charge(m, WorkKind::vertex, 7);
    EXPECT_EQ(m.now, 0u) << "charging alone moves no time";
    host_in8(m, pit_port::counter0);
    EXPECT_EQ(m.now, 700u);
    // Whole clocks pass; the fraction is carried, so many small charges come to the same
    // time as one large one.
    for (int i = 0; i < 4001; ++i) host_charge(m, WorkKind::tunnel_pixel, 1); // 1000.25
    host_in8(m, pit_port::counter0);
    EXPECT_EQ(m.now, 700u + 1000u);
    host_charge(m, WorkKind::tunnel_pixel, 3); // with the quarter carried, one more clock
    host_in8(m, pit_port::counter0);
    EXPECT_EQ(m.now, 700u + 1001u);
    // A bus's rate, whatever the processor: 200000 bytes at 2386360 a second, 100000 clocks.
    host_charge(m, WorkKind::present_byte, 200000);
    host_take_ticks(m);
    EXPECT_NEAR(static_cast<double>(m.now), 700 + 1001 + 100000, 1);
}

TEST(WorkTime, NoTimePassesInsideADisabledSectionOnlyAfterIt) {
    Host m({});
    with_profile(m, clock_rate_pc());
    const bool were = host_disable_interrupts(m);
    host_charge(m, WorkKind::vertex, 5);
    host_out8(m, 0x3D4, 9); // a port inside the section: time stands
    EXPECT_EQ(m.now, 0u);
    host_restore_interrupts(m, were);
    host_out8(m, 0x3D4, 9);
    EXPECT_EQ(m.now, 500u);
}

TEST(WorkTime, TimerInterruptsKeepTheirClocksInsideTheBusyTime) {
    Host m({});
    with_profile(m, clock_rate_pc());
    Recorder r{&m, {}};
    host_set_vector(m, 8, {record_interrupt, &r});
    program_rate(m, 23868);
    host_charge(m, WorkKind::vertex, 1000); // 100000 clocks: four interrupts on the way
    const bool were = host_disable_interrupts(m);
    EXPECT_EQ(r.clocks, (std::vector<uint64_t>{23868, 2 * 23868, 3 * 23868, 4 * 23868}));
    EXPECT_EQ(m.now, 100000u);
    host_restore_interrupts(m, were);
}

// A frame that takes three retraces and a half: each retrace passes on its own, at its clock,
// to the front end's hook; the wait then is for the next retrace after the work.
TEST(WorkTime, EveryRetraceOfASlowFrameReachesTheFrontEndAndTheWaitIsForTheNextOne) {
    Host m({});
    with_profile(m, clock_rate_pc());
    std::vector<uint64_t> seen;
    const auto retraces = m.on_retrace.add([&seen](Host& h) {
        EXPECT_EQ(h.now, h.retrace_clock(h.retraces_done));
        seen.push_back(h.retraces_done);
    });
    int waits = 0;
    const auto before = m.before_retrace.add([&waits](Host&) { ++waits; });
    const uint64_t frame_clocks = m.retrace_clock(1);
    host_charge(m, WorkKind::vertex, static_cast<uint32_t>(35 * frame_clocks / 1000));
    host_wait_vertical_retrace(m);
    EXPECT_EQ(seen, (std::vector<uint64_t>{1, 2, 3, 4}));
    EXPECT_EQ(m.retraces_done, 4u);
    EXPECT_EQ(m.now, m.retrace_clock(4));
    EXPECT_EQ(waits, 1);
    // Work ending on a retrace's clock exactly: that retrace passes, the wait is for the next.
    const uint64_t to_next = m.retrace_clock(5) - m.now;
    host_charge(m, WorkKind::tunnel_pixel, static_cast<uint32_t>(4 * to_next));
    host_wait_vertical_retrace(m);
    EXPECT_EQ(seen.back(), 6u);
    EXPECT_EQ(m.now, m.retrace_clock(6));
}

// An interrupt handler that takes 1000 clocks of the processor at the timer's clock.
void charging_interrupt(void* context) {
    auto* r = static_cast<Recorder*>(context);
    r->clocks.push_back(r->machine->now);
    host_charge(*r->machine, WorkKind::timer_interrupt, 1);
}

TEST(WorkTime, AnInterruptInsideTheWorkMakesItEndLaterOneInTheRetraceWaitDoesNot) {
    static const pc::MachineProfile profile{
        "test", "a processor at the timer's clock", pc::timer_clock_hz,
        pc::ProcessorCycles{.vertex = 100, .timer_interrupt = 1000}, pc::BusRates{}};
    Host m({});
    with_profile(m, profile);
    Recorder r{&m, {}};
    host_set_vector(m, 8, {charging_interrupt, &r});
    program_rate(m, 23868);
    // 95000 clocks of work with three interrupts inside; the fourth falls inside the 3000
    // clocks those take, and its own 1000 follow.
    host_charge(m, WorkKind::vertex, 950);
    host_in8(m, pit_port::counter0);
    EXPECT_EQ(r.clocks, (std::vector<uint64_t>{23868, 2 * 23868, 3 * 23868, 4 * 23868}));
    EXPECT_EQ(m.now, 99000u);
    // Retraces 5, 6 and 7; the fifth interrupt falls in the wait for the seventh, on time the
    // processor had to spare: the next work starts at the retrace all the same.
    for (int wait = 0; wait < 3; ++wait) host_wait_vertical_retrace(m);
    ASSERT_EQ(m.retraces_done, 7u);
    ASSERT_EQ(r.clocks.size(), 5u);
    EXPECT_GT(r.clocks[4], m.retrace_clock(6));
    host_charge(m, WorkKind::vertex, 10);
    host_in8(m, pit_port::counter0);
    EXPECT_EQ(m.now, m.retrace_clock(7) + 1000);
}

// The seeker takes snapshots between frames, where work may be charged but not yet passed.
TEST(WorkTime, ASnapshotHoldsTheWorkNotYetPassed) {
    Host m({});
    with_profile(m, clock_rate_pc());
    host_charge(m, WorkKind::vertex, 3);
    const pc::MachineSnapshot at = pc::take_snapshot(m, nullptr);
    host_in8(m, pit_port::counter0);
    ASSERT_EQ(m.now, 300u);
    pc::restore_snapshot(m, at);
    EXPECT_EQ(m.now, 0u);
    host_in8(m, pit_port::counter0);
    EXPECT_EQ(m.now, 300u);
}

TEST(MachineProfiles, NamedOnceEachTodayFirstAndEachFasterPcNoSlowerAtAnyWork) {
    const auto profiles = pc::machine_profiles();
    ASSERT_GE(profiles.size(), 5u);
    EXPECT_EQ(&profiles[0], &pc::today_profile());
    for (const char* name : {"today", "486dx2-66", "486dx4-100", "pentium-90", "pentium-166"}) {
        const pc::MachineProfile* p = pc::find_machine_profile(name);
        ASSERT_NE(p, nullptr) << name;
        EXPECT_EQ(p->name, name);
    }
    EXPECT_EQ(pc::find_machine_profile("486"), nullptr);
    for (int k = 0; k < work_kinds; ++k) {
        const auto kind = static_cast<WorkKind>(k);
        SCOPED_TRACE(k);
        EXPECT_EQ(pc::work_costs(pc::today_profile())[static_cast<size_t>(k)], 0u);
        // In the table's order, from the 486DX2 to the Pentium 166: every kind of work costs
        // something, and no later PC takes longer for it than the one before.
        for (size_t i = 1; i < profiles.size(); ++i) {
            EXPECT_GT(pc::work_costs(profiles[i])[static_cast<size_t>(k)], 0u) << profiles[i].name;
            if (i > 1) {
                EXPECT_LE(pc::work_seconds(profiles[i], kind),
                          pc::work_seconds(profiles[i - 1], kind))
                    << profiles[i].name;
            }
        }
    }
}

} // namespace
} // namespace retrace
