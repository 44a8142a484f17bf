// The script goes on from a copy of the show taken between any two of its frames. A run from
// power-on stops at chosen points of every scene (before it, after its set-up, after its
// first frame, one in its middle, the last of each of its parts and a frame that ran several
// ticks) and before each table building: it takes a snapshot of the machine and a copy of
// the Show's state (save_show), runs on a few frames, puts the copy back into a Show built afresh
// in the same place, and runs the same frames again. It does the same once from inside the present
// hook, at the one picture the show presents without pacing it. Each stop must stand where a
// straight run from power-on stood, and every picture and every block of sound, of both runs and of
// the run going on from the second to the show's end, must be the straight run's at that retrace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/snapshot.h"
#include "runner/script/script.h"
#include "scenes/scenes.h"

namespace retrace {
namespace {

// Where a run stands after one advance_script.
struct Stop {
    int32_t step = 0;
    StepStage stage = StepStage::set_up;
    ScenePart part = ScenePart::whole;
    int32_t part_frames = 0;
    int32_t scene = 0;
    uint64_t retraces = 0;
    uint64_t frames_presented = 0;
    uint32_t ticks = 0; // run by the last frame's pace
    int32_t scene_clock = 0;
    bool operator==(const Stop&) const = default;
};

std::string describe(const Stop& stop) {
    return "step " + std::to_string(stop.step) + " (S" + std::to_string(stop.scene) + "), part " +
           std::to_string(static_cast<int>(stop.part)) + ", frame " +
           std::to_string(stop.part_frames) + " of its part, retrace " +
           std::to_string(stop.retraces) + ", " + std::to_string(stop.frames_presented) +
           " presented, clock " + std::to_string(stop.scene_clock);
}

// A show on its own headless machine, advanced one piece of the script at a time, with a
// digest of each retrace's picture and of the sound made up to it.
struct Run {
    explicit Run(const pc::MachineConfig& config) {
        machine = std::make_unique<Host>(config);
        machine->print_sink = [](const std::string&) {};
        retraces = machine->on_retrace.add([this](Host& m) { retrace(m); });
        show = std::make_unique<Show>(*machine);
        watch_presents();
        start_up_steps(*show, StartUpUntil::music);
    }
    void watch_presents() {
        presents = show->observe.presents.add([this](Show&) {
            // A paced frame has waited for a retrace since the present before it.
            const bool paced = machine->retraces_done != presented_at;
            presented_at = machine->retraces_done;
            if (on_present) on_present(paced);
        });
    }

    // False once the show has ended.
    bool advance() {
        try {
            advance_script(*show);
            return true;
        } catch (const ShowExit&) {
            return false;
        }
    }

    Stop stop() const {
        const Show& s = *show;
        return {s.script.step,
                s.script.stage,
                s.scene.part,
                s.scene.part_frames,
                s.observe.scene_number,
                machine->retraces_done,
                s.observe.frames_presented,
                s.observe.last_tick_count,
                s.anim.scene_clock};
    }

    // The machine put back, and the Show built again where it was, so that nothing of it
    // survives but what is put back (the music's interrupt vector holds its address) and who
    // watches it.
    void put_back(const pc::MachineSnapshot& snapshot, const SavedShow& saved) {
        pc::restore_snapshot(*machine, snapshot);
        Show* s = show.get();
        std::destroy_at(s);
        std::construct_at(s, *machine);
        restore_show(*s, saved);
        watch_presents();
        presented_at = no_present;
    }

    // The digests go through the standard library's hash, which is built optimised: the
    // test's own code is not, and it digests every retrace of the show twice.
    void retrace(Host& m) {
        pc::vga_scanout(m.vga, page.data());
        uint64_t sound = 0;
        for (const pc::Gf1OutputBlock& block : pc::gf1_take_output(m.gf1))
            sound = sound * 31 + digest(block.samples.data(), block.samples.size() * sizeof(float));
        const uint64_t n = m.retraces_done;
        if (pictures.size() <= n) {
            pictures.resize(n + 1);
            sounds.resize(n + 1);
        }
        pictures[n] = digest(page.data(), page_bytes);
        sounds[n] = sound;
        if (on_retrace) on_retrace(n);
    }
    static uint64_t digest(const void* bytes, size_t size) {
        return std::hash<std::string_view>{}(
            std::string_view(static_cast<const char*>(bytes), size));
    }

    std::unique_ptr<Host> machine;
    std::unique_ptr<Show> show;
    std::vector<Pixel> page = std::vector<Pixel>(page_pixels);
    std::vector<uint64_t> pictures, sounds; // by retrace number
    std::function<void(uint64_t retrace)> on_retrace;
    std::function<void(bool paced)> on_present;
    Watchers<Host&>::Registration retraces;
    Watchers<Show&>::Registration presents;
    static constexpr uint64_t no_present = ~uint64_t{0};
    uint64_t presented_at = no_present; // the retrace count at the last present
};

struct Straight {
    std::vector<Stop> stops; // before the first advance_script and after each, in order
    std::vector<uint64_t> pictures, sounds;
};

// From power-on until the script has passed `until_step` (the show's end when that is the
// step count).
Straight straight_run(const pc::MachineConfig& config, int until_step) {
    Run run(config);
    Straight out;
    out.stops.push_back(run.stop());
    while (run.advance() && run.show->script.step < until_step) out.stops.push_back(run.stop());
    out.pictures = run.pictures;
    out.sounds = run.sounds;
    return out;
}

enum class Why {
    before_step,
    after_set_up,
    first_frame,
    middle_frame,
    part_ends,
    several_ticks,
    unpaced_present,
};
const char* const why_names[] = {"before its step",
                                 "after its set-up",
                                 "after its first frame",
                                 "after a frame in its middle",
                                 "after its part's last frame",
                                 "after a frame of several ticks",
                                 "at S3's unpaced picture"};

// The stops to resume at: before every step; in every scene, before its first frame, after
// it, after one in its middle, after the last frame of each part and after the first frame
// that ran several ticks.
std::map<size_t, Why> chosen_stops(const std::vector<Stop>& stops) {
    std::map<size_t, Why> chosen;
    for (int step = 0; step < script_step_count; ++step) {
        std::vector<size_t> frames; // the stops after a frame of this step
        for (size_t k = 0; k < stops.size(); ++k) {
            const Stop& stop = stops[k];
            if (stop.step != step) continue;
            if (stop.stage == StepStage::set_up)
                chosen[k] = Why::before_step;
            else if (stops[k - 1].stage == StepStage::set_up)
                chosen[k] = Why::after_set_up;
            else
                frames.push_back(k);
        }
        if (frames.empty()) continue;
        for (size_t k : frames)
            if (k + 1 == stops.size() || stops[k + 1].step != step ||
                stops[k + 1].part != stops[k].part)
                chosen[k] = Why::part_ends;
        chosen[frames[frames.size() / 2]] = Why::middle_frame;
        chosen[frames.front()] = Why::first_frame;
        for (size_t k : frames)
            if (stops[k].ticks > 1) {
                chosen[k] = Why::several_ticks;
                break;
            }
    }
    return chosen;
}

// How many stops each resumption runs on, at most: up to the next stop chosen.
constexpr size_t stops_run_on = 5;

struct Configuration {
    const char* name;
    pc::MachineConfig machine;
    int until_step;
};

// Returns how many stops were resumed from, for each reason.
std::map<Why, size_t> resume_everywhere(const Configuration& c) {
    SCOPED_TRACE(c.name);
    const Straight straight = straight_run(c.machine, c.until_step);
    const std::map<size_t, Why> chosen = chosen_stops(straight.stops);

    Run run(c.machine);
    int wrong_retraces = 0;
    run.on_retrace = [&](uint64_t n) {
        if (n >= straight.pictures.size() || wrong_retraces > 3) return;
        if (run.pictures[n] != straight.pictures[n] || run.sounds[n] != straight.sounds[n]) {
            ++wrong_retraces;
            ADD_FAILURE() << "retrace " << n << " differs from the straight run's ("
                          << (run.pictures[n] != straight.pictures[n] ? "picture" : "sound") << ", "
                          << describe(run.stop()) << ")";
        }
    };
    // S3 presents the picture it lays over without pacing it, inside the advance that goes
    // on from the pause's last frame; the first time a run passes it, a copy taken in the
    // present hook is put back and the rest of that advance runs again.
    std::optional<pc::MachineSnapshot> unpaced_machine;
    SavedShow unpaced_show;
    bool unpaced_seen = false;
    run.on_present = [&](bool paced) {
        if (paced || unpaced_seen) return;
        unpaced_seen = true;
        unpaced_machine = pc::take_snapshot(*run.machine, nullptr);
        unpaced_show = save_show(*run.show);
    };
    std::map<Why, size_t> resumed;

    // One advance, which must reach straight stop `j`.
    const auto advance_once = [&](size_t j, const std::string& context) {
        if (!run.advance()) {
            ADD_FAILURE() << context << ": the show ended before stop " << j;
            return false;
        }
        if (run.stop() == straight.stops[j]) return true;
        ADD_FAILURE() << context << ": " << describe(run.stop()) << " where the straight run had "
                      << describe(straight.stops[j]);
        return false;
    };
    const auto advance_to = [&](size_t j, const std::string& context) {
        if (!advance_once(j, context)) return false;
        if (!unpaced_machine) return true;
        run.put_back(*unpaced_machine, unpaced_show);
        unpaced_machine.reset();
        ++resumed[Why::unpaced_present];
        // What is left of the advance runs from the start of the next one.
        return advance_once(j, "from S3's unpaced picture");
    };

    const size_t last = straight.stops.size() - 1;
    for (size_t k = 0; k <= last; ++k) {
        if (k > 0 && !advance_to(k, "straight on")) return resumed;
        // The run goes on from the second pass, which may stop again at once.
        for (auto at = chosen.find(k); at != chosen.end() && k < last; at = chosen.find(k)) {
            const auto next = chosen.upper_bound(k);
            const size_t until =
                std::min({k + stops_run_on, last, next == chosen.end() ? last : next->first});
            const pc::MachineSnapshot machine = pc::take_snapshot(*run.machine, nullptr);
            const SavedShow saved = save_show(*run.show);
            const std::string from = std::string(" from ") +
                                     why_names[static_cast<int>(at->second)] + ", " +
                                     describe(straight.stops[k]);
            for (size_t j = k + 1; j <= until; ++j)
                if (!advance_to(j, "running on" + from)) return resumed;
            run.put_back(machine, saved);
            for (size_t j = k + 1; j <= until; ++j)
                if (!advance_to(j, "again" + from)) return resumed;
            ++resumed[at->second];
            k = until;
        }
    }
    if (c.until_step == script_step_count) {
        // After the finale's last frame the next advance ends the show, resumed there or not.
        const auto at_end = chosen.find(last);
        if (at_end != chosen.end()) {
            const pc::MachineSnapshot machine = pc::take_snapshot(*run.machine, nullptr);
            const SavedShow saved = save_show(*run.show);
            EXPECT_FALSE(run.advance());
            run.put_back(machine, saved);
            ++resumed[at_end->second];
        }
        EXPECT_FALSE(run.advance()) << "the show goes on after the straight run's end";
        EXPECT_TRUE(run.show->observe.script_finished);
    }
    EXPECT_EQ(wrong_retraces, 0);
    return resumed;
}

// The whole show at 60 Hz: every kind of stop in every scene, and the show's end.
TEST(Resume, EverySceneGoesOnFromAnyFrameAsTheStraightRun) {
    const std::map<Why, size_t> resumed =
        resume_everywhere({"60 Hz", pc::standard_machine(), script_step_count});
    EXPECT_EQ(resumed.at(Why::before_step), static_cast<size_t>(script_step_count));
    for (Why why : {Why::after_set_up, Why::first_frame, Why::middle_frame})
        EXPECT_EQ(resumed.at(why), 13u) << why_names[static_cast<int>(why)];
    // S1 and S11 end two parts each, S3 three.
    EXPECT_EQ(resumed.at(Why::part_ends), 13u + 4u);
    EXPECT_EQ(resumed.at(Why::unpaced_present), 1u);
}

// At 50 Hz the title's 60 ticks a second give some frames two ticks (at 60 Hz none of the
// show's frames runs more than one).
TEST(Resume, TheTitleGoesOnFromAFrameOfSeveralTicks) {
    pc::MachineConfig machine = pc::standard_machine();
    machine.retrace_hz = 50;
    const std::map<Why, size_t> resumed = resume_everywhere({"50 Hz, S1 and S2", machine, 2});
    EXPECT_EQ(resumed.at(Why::several_ticks), 1u);
}

} // namespace
} // namespace retrace
