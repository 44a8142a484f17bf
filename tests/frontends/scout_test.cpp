// The snapshots ahead: the scout runs the show on a second machine from the run's first
// step, and each of its snapshots, put back onto the first machine, is what that machine
// holds at the same moment of its own run from the start. Compared there: every program
// block (the music's state in its work area, with the addresses it keeps), the first MiB,
// the video and card memories, the interrupt vectors (their contexts are addresses), the
// Show's whole state and the sound stream's mark. A snapshot whose addresses still named the
// second machine, or a run ahead that went otherwise, would differ. Both paces: on a thread
// of its own, and in gaps lent to it a few milliseconds at a time on the test's thread (as
// the page lends it the gaps between its frames).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frontends/session/scout.h"
#include "frontends/session/show_snapshot.h"
#include "frontends/sound/audio_out.h"
#include "pc/machine.h"
#include "runner/script/script.h"

namespace retrace::frontends {
namespace {

void expect_same_machine(const pc::MachineSnapshot& a, const pc::MachineSnapshot& b) {
    EXPECT_EQ(a.now, b.now);
    EXPECT_EQ(a.retraces_done, b.retraces_done);
    EXPECT_TRUE(a.vectors == b.vectors) << "the interrupt vectors";
    EXPECT_EQ(a.interrupts_enabled, b.interrupts_enabled);
    EXPECT_TRUE(a.video_memory.same_bytes(b.video_memory)) << "video memory";
    EXPECT_TRUE(a.gf1_memory.same_bytes(b.gf1_memory)) << "the card's memory";
    EXPECT_TRUE(a.gf1_samples_8.same_bytes(b.gf1_samples_8));
    EXPECT_TRUE(a.gf1_samples_16.same_bytes(b.gf1_samples_16));
    EXPECT_TRUE(a.conventional.same_bytes(b.conventional)) << "the first MiB";
    ASSERT_EQ(a.allocations.size(), b.allocations.size());
    for (size_t i = 0; i < a.allocations.size(); ++i)
        EXPECT_TRUE(a.allocations[i].same_bytes(b.allocations[i])) << "block " << i;
    EXPECT_EQ(a.allocated_bytes, b.allocated_bytes);
    EXPECT_EQ(a.host_ticks, b.host_ticks);
    EXPECT_EQ(a.bios_ticks, b.bios_ticks);
    EXPECT_EQ(a.processor_clock, b.processor_clock);
}

void expect_same_mark(const AudioOut::Mark& a, const AudioOut::Mark& b) {
    EXPECT_EQ(a.rate_hz, b.rate_hz);
    EXPECT_EQ(a.fed, b.fed);
    EXPECT_EQ(a.made, b.made);
    EXPECT_EQ(a.produced, b.produced);
    EXPECT_EQ(a.frames_out, b.frames_out);
    EXPECT_TRUE(a.recent_in == b.recent_in) << "the resampler's latest input";
    EXPECT_TRUE(a.recent_out == b.recent_out) << "the stream's latest frames";
}

class ScoutAtPace : public testing::TestWithParam<ScoutPace> {};

TEST_P(ScoutAtPace, ItsSnapshotsPutBackAreTheRunFromTheStartsOwn) {
    Host machine(pc::standard_machine());
    machine.print_sink = [](const std::string&) {};
    auto show = std::make_unique<Show>(machine);
    AudioOut audio(machine);
    std::unique_ptr<Scout> scout;
    std::vector<std::shared_ptr<const ShowSnapshot>> ahead;
    size_t moments = 0;
    size_t compared = 0;
    SnapshotGrid grid;
    const bool in_gaps = GetParam() == ScoutPace::in_gaps;

    // At each moment this run would take a snapshot at: this run's own, then the scout's put
    // back, the machine and the Show taken again and compared, then this run's own put back.
    // In gaps the scout is lent time on this thread, between this run's pieces, as the page
    // lends it, until it has passed the moment.
    auto compare_at = [&](int step) {
        ++moments;
        while (in_gaps && !scout->done() &&
               (ahead.empty() || ahead.back()->retrace() <= machine.retraces_done)) {
            scout->run_for(std::chrono::milliseconds(2));
            const auto fresh = scout->taken_since(ahead.size());
            ahead.insert(ahead.end(), fresh.begin(), fresh.end());
        }
        const ShowSnapshot* theirs = nullptr;
        for (const auto& snapshot : ahead)
            if (snapshot->retrace() == machine.retraces_done && snapshot->step == step)
                theirs = snapshot.get();
        if (!theirs) return;
        SCOPED_TRACE("retrace " + std::to_string(machine.retraces_done) + ", step " +
                     std::to_string(step));
        audio.skip_to(machine.now); // as the scout's stream catches up at each snapshot
        const ShowSnapshot own = take_show_snapshot(*show, &audio, nullptr, step);
        restore_show_snapshot(*show, &audio, *theirs);
        const ShowSnapshot again = take_show_snapshot(*show, &audio, nullptr, step);
        expect_same_machine(again.machine, own.machine);
        EXPECT_TRUE(again.show.groups == own.show.groups) << "the Show's groups";
        EXPECT_TRUE(again.show.observed == own.show.observed) << "what the show publishes";
        expect_same_mark(again.audio, own.audio);
        restore_show_snapshot(*show, &audio, own);
        ++compared;
    };
    auto steps = show->observe.script_steps.add([&](Show& s, int step) {
        pc::catch_up_with_work(s.host);
        if (step != 0) {
            compare_at(step);
            return;
        }
        // The run's first step: the scout runs ahead from its snapshot, to the show's end (on
        // its thread, waited for here).
        grid.begin(machine.retraces_done, machine.config.retrace_hz);
        audio.skip_to(machine.now);
        scout = std::make_unique<Scout>(
            machine.config,
            std::make_shared<const ShowSnapshot>(take_show_snapshot(s, &audio, nullptr, 0)),
            GetParam());
        if (in_gaps) return;
        while (!scout->done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ahead = scout->taken_since(0);
    });
    start_up_steps(*show, StartUpUntil::music);
    try {
        while (true) {
            if (grid.begun() && grid.due(machine.retraces_done, show->script.stage)) compare_at(-1);
            advance_script(*show);
        }
    } catch (const ShowExit&) {
    }
    if (in_gaps) {
        while (!scout->done()) scout->run_for(std::chrono::milliseconds(2));
        const auto fresh = scout->taken_since(ahead.size());
        ahead.insert(ahead.end(), fresh.begin(), fresh.end());
    }
    // The scout reached the show's end: a snapshot at every step and on the grid to there.
    ASSERT_GT(ahead.size(), static_cast<size_t>(script_step_count) + 40);
    EXPECT_EQ(compared, ahead.size());
    EXPECT_EQ(compared, moments) << "moments of this run the scout took no snapshot at";
}

INSTANTIATE_TEST_SUITE_P(Paces, ScoutAtPace,
                         testing::Values(ScoutPace::own_thread, ScoutPace::in_gaps),
                         [](const testing::TestParamInfo<ScoutPace>& pace) {
                             return pace.param == ScoutPace::own_thread ? "OwnThread" : "InGaps";
                         });

// Lent no time, a scout in gaps takes nothing: nothing of it runs but in the caller's gaps.
TEST(Scout, InGapsRunsOnlyInTheTimeLent) {
    Host machine(pc::standard_machine());
    machine.print_sink = [](const std::string&) {};
    Show show(machine);
    std::shared_ptr<const ShowSnapshot> first;
    auto steps = show.observe.script_steps.add([&](Show& s, int step) {
        pc::catch_up_with_work(s.host);
        if (step == 0 && !first)
            first =
                std::make_shared<const ShowSnapshot>(take_show_snapshot(s, nullptr, nullptr, 0));
    });
    start_up_steps(show, StartUpUntil::music);
    while (!first) advance_script(show);
    Scout scout(machine.config, first, ScoutPace::in_gaps);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(scout.taken_count(), 0U);
    EXPECT_FALSE(scout.done());
    for (int gap = 0; gap < 1000 && scout.taken_count() == 0; ++gap)
        scout.run_for(std::chrono::milliseconds(20));
    EXPECT_GT(scout.taken_count(), 0U);
}

} // namespace
} // namespace retrace::frontends
