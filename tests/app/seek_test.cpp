// Seeking: after a seek the picture and the next 2 seconds of sound are those of a headless
// run from the start, to the byte, for a table of targets that goes forward past every step
// seen so far, back to each scene start, into the middle of scenes, and back and forth
// within one scene; on a PC of the period also onto retraces inside a slow frame's work and
// inside the table building between two scenes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "frontends/headless/headless.h"
#include "frontends/session/seeker.h"
#include "frontends/session/session.h"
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
    std::vector<Observed> observed{{}}; // what the show publishes (its text, the voices, ...)
    std::vector<int16_t> sound;         // sample k is the sound of time k / 48000
    bool wants_pictures() const override { return true; }
    bool wants_sound() const override { return true; }
    void retrace(const HeadlessRetrace& r) override {
        pictures.resize(r.frame + 1);
        scenes.resize(r.frame + 1);
        pictures[r.frame] = picture_digest(r.picture);
        scenes[r.frame] = r.show.observe.scene_number;
        observed.resize(r.frame + 1);
        observed[r.frame] = r.show.observe;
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

// A retrace as a show time the session's seeks take: the seeker names the same retrace.
double seconds_of(uint64_t retrace) {
    return static_cast<double>(retrace) / 60;
}

// A session on the headless machine whose platform seeks through a table of targets: after
// each landing it keeps the next picture and 2 s of sound, then asks for the next target.
struct SeekingRun final : Platform {
    struct Landing {
        uint64_t target = 0;
        uint64_t first_picture = 0; // the retrace of the first picture seen after landing
        uint64_t picture = 0;
        Observed observed;         // what the show publishes, at the first picture
        uint64_t first_sample = 0; // the sound's first sample, in the stream of a full run
        std::vector<int16_t> sound;
        size_t snapshots = 0; // the seeker's, at the first picture
    };
    // A sound device stand-in: the seeker holds it while it takes or puts back a snapshot,
    // and once let go it runs at once, moving the machine on by one buffer of sound.
    enum class Device : uint8_t { none, runs_when_let_go };

    std::unique_ptr<Host> machine;
    std::unique_ptr<AudioOut> audio;
    RunOptions options;
    std::unique_ptr<Session> session;
    Device device;
    std::vector<uint64_t> targets;
    size_t next = 0;
    std::vector<Landing> landings;
    size_t audio_to_skip = 0;
    std::vector<int16_t> samples;
    std::vector<Pixel> picture = std::vector<Pixel>(page_pixels);

    size_t heard = heard_frames;

    explicit SeekingRun(std::vector<uint64_t> table, Device with = Device::none,
                        const char* profile = "today",
                        SnapshotsAhead ahead = SnapshotsAhead::with_own_clock)
        : device(with), targets(std::move(table)) {
        machine = std::make_unique<Host>(machine_of(profile));
        machine->print_sink = [](const std::string&) {};
        audio = std::make_unique<AudioOut>(*machine);
        options.machine = machine->config;
        options.snapshots_ahead = ahead;
        session = std::make_unique<Session>(*machine, options, *this, Seeking::on);
    }
    const Seeker& seeker() const { return *session->seeker(); }

    PlatformTime time() const override {
        return device == Device::none ? PlatformTime::virtual_time : PlatformTime::own_clock;
    }
    void wait_retrace(Host& m) override { pc::advance_to_next_retrace(m); }
    AudioOut* sound_stream() override { return audio.get(); }
    void hold_sound(bool held) override {
        if (device == Device::runs_when_let_go && !held)
            machine->advance_to(machine->now + pc::timer_clock_hz * 256 / 48000);
    }
    void landed(Host& m) override {
        landings.push_back({targets[next - 1], 0, 0, {}, AudioOut::frames_until(m.now), {}, 0});
        audio_to_skip = audio->latency_frames();
    }
    void retrace(Host& m) override {
        samples.clear();
        audio->take_until(m.now, samples);
        const size_t skip = std::min(audio_to_skip, samples.size() / 2);
        audio_to_skip -= skip;
        if (landings.empty()) {
            // Not before the script's first step: on a PC of the period retraces pass during
            // the start-up's work, before there is anything to go back to.
            if (!session->can_seek()) return;
            session->seek_to(seconds_of(targets[next++]));
        }
        Landing& l = landings.back();
        if (l.first_picture == 0) {
            l.first_picture = m.retraces_done;
            pc::vga_scanout(m.vga, picture.data());
            l.picture = picture_digest(picture.data());
            l.observed = session->show()->observe;
            l.snapshots = seeker().snapshot_count();
        }
        const size_t room = 2 * heard - l.sound.size();
        const size_t n = std::min(room, samples.size() - 2 * skip);
        l.sound.insert(l.sound.end(), samples.begin() + static_cast<std::ptrdiff_t>(2 * skip),
                       samples.begin() + static_cast<std::ptrdiff_t>(2 * skip + n));
        if (l.sound.size() == 2 * heard) {
            if (next == targets.size()) throw StopRequested{};
            session->seek_to(seconds_of(targets[next++]));
        }
    }
    int run() { return session->run(); }
};

// Scene starts as the frames name them: the landing is the retrace before the scene's first
// picture.
std::vector<uint64_t> scene_starts(const Reference& full) {
    std::vector<uint64_t> start(14);
    for (int scene = 1; scene <= 13; ++scene)
        start[static_cast<size_t>(scene)] = full.first_picture_of(scene) - 1;
    return start;
}

// What the show publishes at a landing is what it publishes there in a run from the start:
// the text it says it shows, the card's voice of each channel (the music trace reads the
// chip's volume through it), the frames presented, and the music clock, unless a device has
// moved the machine on since the landing (by a buffer, before the pacer read it).
void expect_published_as(const Observed& landed, const Observed& full, SeekingRun::Device device) {
    EXPECT_EQ(landed.scene_number, full.scene_number);
    EXPECT_EQ(landed.text.kind, full.text.kind) << "the text it says it shows";
    EXPECT_EQ(landed.text.index, full.text.index) << "the text it says it shows";
    EXPECT_EQ(landed.last_tick_count, full.last_tick_count);
    if (device == SeekingRun::Device::none) {
        EXPECT_EQ(landed.music_clock, full.music_clock);
    }
    EXPECT_EQ(landed.channel_voice, full.channel_voice) << "the channels' voices";
    EXPECT_EQ(landed.frames_presented, full.frames_presented);
    EXPECT_EQ(landed.script_finished, full.script_finished);
}

// Runs the table and checks every landing against the run from the start; the last target
// must be past the last step, so that every step has its snapshot by then.
void expect_landings_as_from_the_start(const std::vector<uint64_t>& table,
                                       SeekingRun::Device device, const char* profile = "today",
                                       SnapshotsAhead ahead = SnapshotsAhead::with_own_clock,
                                       size_t heard = heard_frames) {
    const Reference& full = reference(profile);
    SeekingRun run(table, device, profile, ahead);
    run.heard = heard;
    EXPECT_EQ(run.run(), 0);
    ASSERT_EQ(run.landings.size(), table.size());
    for (size_t i = 0; i < run.landings.size(); ++i) {
        const SeekingRun::Landing& l = run.landings[i];
        SCOPED_TRACE("seek " + std::to_string(i) + " to retrace " + std::to_string(l.target));
        EXPECT_EQ(l.first_picture, l.target + 1);
        ASSERT_LT(l.first_picture, full.pictures.size());
        EXPECT_EQ(l.picture, full.pictures[l.first_picture]) << "picture";
        expect_published_as(l.observed, full.observed[l.first_picture], device);
        EXPECT_EQ(l.first_sample, AudioOut::frames_until(run.machine->retrace_clock(l.target)));
        ASSERT_LE(2 * l.first_sample + l.sound.size(), full.sound.size());
        EXPECT_EQ(l.sound.size(), 2 * heard);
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
    EXPECT_GE(run.seeker().snapshot_count(), static_cast<size_t>(script_step_count));
    const std::vector<uint64_t> start = scene_starts(full);
    for (int scene = 1; scene <= 13; ++scene)
        EXPECT_EQ(run.seeker().scene_start_retrace(scene), start[static_cast<size_t>(scene)])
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

// Snapshots fall at every step and between frames at least every 2 s (and a frame) of the
// show, so that no seek runs on for longer: a run over the whole show in virtual time has
// them all, at the same retraces however often it has been put back on the way.
TEST(Seek, SnapshotsLieAtMostTwoSecondsApart) {
    const Reference& full = reference();
    const uint64_t last = full.pictures.size() - 1;
    const uint64_t final_target = last - 200;
    SeekingRun run({last - 300, 500, final_target}, SeekingRun::Device::none);
    run.heard = AudioOut::rate_hz / 10;
    EXPECT_EQ(run.run(), 0);
    const std::vector<uint64_t> at = run.seeker().snapshot_retraces();
    ASSERT_GT(at.size(), static_cast<size_t>(script_step_count));
    // The slowest scene draws a picture every fifth retrace; the grid is 120 retraces.
    for (size_t i = 1; i < at.size(); ++i)
        EXPECT_LE(at[i] - at[i - 1], 120u + 5u) << "after the snapshot at retrace " << at[i - 1];
    ASSERT_LE(at.back(), final_target + 6);
    EXPECT_LE(final_target - at.back(), 120u + 5u) << "up to the last landing";
    // Put back twice on the way (to retrace 500 and into the finale), the run took none twice.
    EXPECT_TRUE(std::adjacent_find(at.begin(), at.end(),
                                   [](uint64_t a, uint64_t b) { return a > b; }) == at.end());
}

// Every 2 s of the whole show, forward and back again, with the snapshots ahead taken by
// the second machine: each landing is the run from the start's. Forward to each point puts
// back a snapshot of the run ahead (or runs on from the landing before); back to a second
// before it puts back one the seeker's own run or the run ahead took.
TEST(Seek, LandingsEveryTwoSecondsBackAndForthWithTheSnapshotsAhead) {
    const Reference& full = reference();
    const uint64_t last = full.pictures.size() - 1;
    std::vector<uint64_t> table;
    for (uint64_t at = 120; at + 130 < last; at += 120) {
        table.push_back(at + 37);
        table.push_back(at - 23);
    }
    expect_landings_as_from_the_start(table, SeekingRun::Device::none, "today",
                                      SnapshotsAhead::always, AudioOut::rate_hz / 4);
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
    // Seeks back from retrace 5 to retrace 2, counting the holds of its device.
    struct Holding final : Platform {
        Host machine{pc::standard_machine()};
        AudioOut audio;
        bool landing_fails;
        int held = 0;
        Session* session = nullptr;
        Holding(AudioOut::Resampling resampling, bool fails)
            : audio(machine, resampling), landing_fails(fails) {
            machine.print_sink = [](const std::string&) {};
        }
        PlatformTime time() const override { return PlatformTime::own_clock; }
        void wait_retrace(Host& m) override { pc::advance_to_next_retrace(m); }
        AudioOut* sound_stream() override { return &audio; }
        void hold_sound(bool hold) override { held += hold ? 1 : -1; }
        void landed(Host&) override {
            if (landing_fails) throw std::runtime_error("the landing failed");
        }
        void retrace(Host& m) override {
            if (m.retraces_done == 5) session->seek_to(seconds_of(2));
        }
    };
    const Case cases[] = {{"a stream that cannot be marked", AudioOut::Resampling::threads, false},
                          {"a landing that fails", AudioOut::Resampling::caller, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Holding platform(c.resampling, c.landing_fails);
        RunOptions options;
        options.machine = platform.machine.config;
        Session session(platform.machine, options, platform, Seeking::on);
        platform.session = &session;
        EXPECT_ANY_THROW(session.run());
        EXPECT_EQ(platform.held, 0) << "the device is still held";
    }
}

} // namespace
} // namespace retrace::frontends
