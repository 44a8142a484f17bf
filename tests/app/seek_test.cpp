// Seeking: after a seek the picture and the next 2 seconds of sound are those of a headless
// run from the start, to the byte, for a table of targets that goes forward past every step
// seen so far, back to each scene start, into the middle of scenes, and back and forth
// within one scene; on a PC of the period also onto retraces inside a slow frame's work and
// inside the table building between two scenes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "frontends/headless/headless.h"
#include "frontends/session/program.h"
#include "frontends/session/seeker.h"
#include "frontends/sound/audio_out.h"
#include "pc/machine.h"
#include "runner/script/script.h"
#include "support/picture_digest.h"

namespace retrace::frontends {
namespace {

using testing::picture_digest;

// The whole show headless, as a person gets it: each retrace's picture and the sound.
struct Reference : HeadlessSink {
    std::vector<uint64_t> pictures{0}; // by retrace number
    std::vector<int32_t> scenes{0};
    std::vector<ShownText> texts{{}}; // the poem line or greeting the show says it shows
    std::vector<int16_t> sound;       // sample k is the sound of time k / 48000
    bool wants_pictures() const override { return true; }
    bool wants_sound() const override { return true; }
    void retrace(const HeadlessRetrace& r) override {
        pictures.resize(r.frame + 1);
        scenes.resize(r.frame + 1);
        pictures[r.frame] = picture_digest(r.picture);
        scenes[r.frame] = r.show.observe.scene_number;
        texts.resize(r.frame + 1);
        texts[r.frame] = r.show.observe.text;
        sound.insert(sound.end(), r.samples, r.samples + 2 * r.sample_frames);
    }
    // The retrace a scene's first picture is on.
    uint64_t first_picture_of(int scene) const {
        for (uint64_t n = 1; n < scenes.size(); ++n)
            if (scenes[n] == scene) return n;
        return 0;
    }
};

pc::MachineConfig machine_of(const char* profile) {
    pc::MachineConfig config = pc::standard_machine();
    config.profile = pc::find_machine_profile(profile);
    return config;
}

// The run from the start on a profile, made once per profile.
const Reference& reference(const char* profile = "today") {
    static std::map<std::string, Reference> made;
    auto [at, fresh] = made.try_emplace(profile);
    if (fresh) {
        RunOptions options;
        options.machine = machine_of(profile);
        options.quiet = true;
        EXPECT_EQ(run_headless(options, &at->second), 0);
    }
    return at->second;
}

constexpr size_t heard_frames = 2 * AudioOut::rate_hz; // what is compared after each seek

// A show on the headless machine whose retrace hook seeks through a table of targets: after
// each landing it keeps the next picture and 2 s of sound, then asks for the next target.
struct SeekingRun {
    struct Landing {
        uint64_t target = 0;
        uint64_t first_picture = 0; // the retrace of the first picture seen after landing
        uint64_t picture = 0;
        ShownText text;
        uint64_t first_sample = 0; // the sound's first sample, in the stream of a full run
        std::vector<int16_t> sound;
        size_t snapshots = 0; // the seeker's, at the first picture
    };
    std::unique_ptr<Host> machine;
    std::unique_ptr<Show> show;
    std::unique_ptr<AudioOut> audio;
    std::unique_ptr<Seeker> seeker;
    std::vector<uint64_t> targets;
    size_t next = 0;
    std::vector<Landing> landings;
    size_t audio_to_skip = 0;
    std::vector<int16_t> samples;
    std::vector<Pixel> picture = std::vector<Pixel>(page_pixels);

    // A sound device stand-in: the seeker holds it while it takes or puts back a snapshot,
    // and once let go it runs at once, moving the machine on by one buffer of sound.
    enum class Device : uint8_t { none, runs_when_let_go };

    explicit SeekingRun(std::vector<uint64_t> table, Device device = Device::none,
                        const char* profile = "today")
        : targets(std::move(table)) {
        machine = std::make_unique<Host>(machine_of(profile));
        machine->print_sink = [](const std::string&) {};
        show = std::make_unique<Show>(*machine);
        audio = std::make_unique<AudioOut>(*machine);
        machine->on_retrace = [this](Host& m) { retrace(m); };
        seeker = std::make_unique<Seeker>(*show, audio.get());
        seeker->on_landed = [this] {
            landings.push_back(
                {targets[next - 1], 0, 0, {}, AudioOut::frames_until(machine->now), {}, 0});
            audio_to_skip = audio->latency_frames();
        };
        if (device == Device::runs_when_let_go) {
            seeker->hold_audio = [this](bool hold) {
                if (!hold) machine->advance_to(machine->now + pc::timer_clock_hz * 256 / 48000);
            };
        }
    }
    void retrace(Host& m) {
        samples.clear();
        audio->take_until(m.now, samples);
        const size_t skip = std::min(audio_to_skip, samples.size() / 2);
        audio_to_skip -= skip;
        if (landings.empty()) {
            // Not before the script's first step: on a PC of the period retraces pass during
            // the start-up's work, before there is anything to go back to.
            if (seeker->snapshot_count() == 0) return;
            seeker->seek_to_retrace(targets[next++]);
        }
        Landing& l = landings.back();
        if (l.first_picture == 0) {
            l.first_picture = m.retraces_done;
            pc::vga_scanout(m.vga, picture.data());
            l.picture = picture_digest(picture.data());
            l.text = show->observe.text;
            l.snapshots = seeker->snapshot_count();
        }
        const size_t room = 2 * heard_frames - l.sound.size();
        const size_t n = std::min(room, samples.size() - 2 * skip);
        l.sound.insert(l.sound.end(), samples.begin() + static_cast<std::ptrdiff_t>(2 * skip),
                       samples.begin() + static_cast<std::ptrdiff_t>(2 * skip + n));
        if (l.sound.size() == 2 * heard_frames) {
            if (next == targets.size()) throw StopRequested{};
            seeker->seek_to_retrace(targets[next++]);
        }
    }
    int run() {
        RunOptions options;
        options.machine = machine->config;
        return run_program(
            *machine, options, [this]() -> Show& { return *show; }, seeker.get());
    }
};

// Scene starts as the frames name them: the landing is the retrace before the scene's first
// picture.
std::vector<uint64_t> scene_starts(const Reference& full) {
    std::vector<uint64_t> start(14);
    for (int scene = 1; scene <= 13; ++scene)
        start[static_cast<size_t>(scene)] = full.first_picture_of(scene) - 1;
    return start;
}

// Runs the table and checks every landing against the run from the start; the last target
// must be past the last step, so that every step has its snapshot by then.
void expect_landings_as_from_the_start(const std::vector<uint64_t>& table,
                                       SeekingRun::Device device, const char* profile = "today") {
    const Reference& full = reference(profile);
    SeekingRun run(table, device, profile);
    EXPECT_EQ(run.run(), 0);
    ASSERT_EQ(run.landings.size(), table.size());
    for (size_t i = 0; i < run.landings.size(); ++i) {
        const SeekingRun::Landing& l = run.landings[i];
        SCOPED_TRACE("seek " + std::to_string(i) + " to retrace " + std::to_string(l.target));
        EXPECT_EQ(l.first_picture, l.target + 1);
        ASSERT_LT(l.first_picture, full.pictures.size());
        EXPECT_EQ(l.picture, full.pictures[l.first_picture]) << "picture";
        EXPECT_EQ(l.text.kind, full.texts[l.first_picture].kind) << "the text it says it shows";
        EXPECT_EQ(l.text.index, full.texts[l.first_picture].index) << "the text it says it shows";
        EXPECT_EQ(l.first_sample, AudioOut::frames_until(run.machine->retrace_clock(l.target)));
        ASSERT_LE(2 * l.first_sample + l.sound.size(), full.sound.size());
        EXPECT_EQ(l.sound.size(), 2 * heard_frames);
        EXPECT_TRUE(
            std::equal(l.sound.begin(), l.sound.end(),
                       full.sound.begin() + static_cast<std::ptrdiff_t>(2 * l.first_sample)))
            << "sound";
        // A seek keeps the snapshots the run has taken.
        if (i > 0) {
            EXPECT_GE(l.snapshots, run.landings[i - 1].snapshots);
        }
    }
    // Every step was passed in virtual time, so each has its snapshot, and the scene starts
    // the seeker knows are those of the frames.
    EXPECT_EQ(run.seeker->snapshot_count(), static_cast<size_t>(script_step_count));
    const std::vector<uint64_t> start = scene_starts(full);
    for (int scene = 1; scene <= 13; ++scene)
        EXPECT_EQ(run.seeker->scene_start_retrace(scene), start[static_cast<size_t>(scene)])
            << "S" << scene;
}

TEST(Seek, EveryLandingShowsAndSoundsAsARunFromTheStart) {
    const Reference& full = reference();
    ASSERT_GT(full.pictures.size(), 6000u);
    const std::vector<uint64_t> start = scene_starts(full);
    const uint64_t last = full.pictures.size() - 1;
    const std::vector<uint64_t> table = {
        start[13], // forward past every step: the first pass runs on unseen
        start[4],  // back to each scene start
        start[1],
        start[2],
        start[3],
        start[5],
        start[6],
        start[7],
        start[8],
        start[9],
        start[10],
        start[11],
        start[12],
        start[13],
        start[7] + 200, // mid-scene, then back and forth inside the same scene
        start[7] + 90,
        start[7] + 400,
        start[13] + 1000, // the longest scene, far from its start
        start[3] + 1,     // the retrace after a scene's first one
        start[4] - 1,     // the last retrace of the tables' step, before S4
        0,                // the start of the show
        last - 130,       // the end's last 2 seconds
    };
    expect_landings_as_from_the_start(table, SeekingRun::Device::none);
}

// On the 486DX2-66 a frame of the middle scenes lasts several retraces, and the table building
// before S4 some five seconds of them: landings in the middle of that work show the picture
// on screen then and go on as the run from the start does.
TEST(Seek, OnAPcOfThePeriodLandingsInsideItsWorkAreTheRunFromTheStart) {
    const std::vector<uint64_t> start = scene_starts(reference("486dx2-66"));
    // The tables are built after S3's last frame, its picture on screen meanwhile.
    ASSERT_GT(start[4] - start[3], 500u);
    expect_landings_as_from_the_start(
        {
            start[13] + 300, // forward past every step
            start[4] - 100,  // in the table building
            start[4] - 1,    // its last retrace
            start[3] + 214,  // S3's last picture, before it
            start[6] + 101,  // inside the slow frames of the room scenes
            start[6] + 102,  // the retrace after it, inside the same frame or the next
            start[7] + 33,   // back and forth
            start[5] + 7,
        },
        SeekingRun::Device::none, "486dx2-66");
}

// With a sound device that runs as soon as the seeker lets it go, a landing is still that of
// a run from the start, and a landing at a step's snapshot (the start of the show, a scene's
// start) keeps the run's snapshots: the device is held until the script stands in the step
// again, so the step does not see a machine that has moved on since its snapshot.
TEST(Seek, ADeviceThatRunsWhenLetGoLandsAsARunFromTheStart) {
    const Reference& full = reference();
    const std::vector<uint64_t> start = scene_starts(full);
    expect_landings_as_from_the_start(
        {start[13], 0, start[4], start[7] + 90, 0, start[2], full.pictures.size() - 131},
        SeekingRun::Device::runs_when_let_go);
}

// However a snapshot or a seek ends, the seeker lets the sound device go: a device left held
// keeps its thread waiting, and a front end closing it on the way out would wait for ever. A
// stream that cannot be marked (resampled on threads) fails the first snapshot; a front end
// whose landing fails fails the seek.
TEST(Seek, TheDeviceIsLetGoHoweverItEnds) {
    struct Case {
        const char* name;
        AudioOut::Resampling resampling;
        bool landing_fails;
    };
    const Case cases[] = {{"a stream that cannot be marked", AudioOut::Resampling::threads, false},
                          {"a landing that fails", AudioOut::Resampling::caller, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host machine(pc::standard_machine());
        machine.print_sink = [](const std::string&) {};
        Show show(machine);
        AudioOut audio(machine, c.resampling);
        Seeker* seeking = nullptr;
        machine.on_retrace = [&seeking](Host& m) {
            if (m.retraces_done == 5) seeking->seek_to_retrace(2);
        };
        Seeker seeker(show, &audio);
        seeking = &seeker;
        int held = 0;
        seeker.hold_audio = [&held](bool hold) { held += hold ? 1 : -1; };
        seeker.on_landed = [&c] {
            if (c.landing_fails) throw std::runtime_error("the landing failed");
        };
        RunOptions options;
        options.machine = machine.config;
        EXPECT_ANY_THROW(run_program(
            machine, options, [&show]() -> Show& { return show; }, &seeker));
        EXPECT_EQ(held, 0) << "the device is still held";
    }
}

} // namespace
} // namespace retrace::frontends
