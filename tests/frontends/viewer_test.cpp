// The viewer's controls without a display: the scene table against a headless run, where the
// seeking keys go, the volume's steps and the overlay's two seconds; and a tap of Esc shorter
// than a frame of a slow scene, which must still end the show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "frontends/headless/headless.h"
#include "frontends/session/program.h"
#include "frontends/sound/sound_gain.h"
#include "frontends/viewer/viewer.h"
#include "pc/machine.h"
#include "runner/show.h"

namespace retrace::frontends {
namespace {

// The show time of each scene's first picture, and of the last one, in a headless run.
struct SceneStarts : HeadlessSink {
    std::vector<double> starts;
    double last = 0;
    void retrace(const HeadlessRetrace& r) override {
        const auto scene = static_cast<size_t>(r.show.observe.scene_number);
        if (scene > starts.size())
            starts.push_back(static_cast<double>(r.clock) / pc::timer_clock_hz);
    }
    void end(const Show&, uint64_t clock, const int16_t*, size_t) override {
        last = static_cast<double>(clock) / pc::timer_clock_hz;
    }
};

TEST(SceneTable, IsWhereAHeadlessRunStartsEachScene) {
    RunOptions options;
    options.machine = pc::standard_machine();
    options.quiet = true;
    SceneStarts seen;
    ASSERT_EQ(run_headless(options, &seen), 0);
    const SceneTable& table = show_scenes();
    ASSERT_EQ(seen.starts.size(), 13u);
    for (size_t i = 0; i < 13; ++i) {
        // Within a retrace (the first picture of all is the first retrace's, at 1/60 s).
        EXPECT_NEAR(table.scenes[i].start_seconds, seen.starts[i], 1.5 / 60)
            << table.scenes[i].label << " starts at " << seen.starts[i];
        EXPECT_EQ(table.scene_at(seen.starts[i]), static_cast<int>(i + 1));
        if (i > 0) {
            EXPECT_EQ(table.scene_at(seen.starts[i] - 0.05), static_cast<int>(i));
        }
    }
    EXPECT_NEAR(table.end_seconds, seen.last, 1.0 / 60) << "the show ends at " << seen.last;
}

TEST(SeekTarget, KeysGoWhereTheyNameAndStayInsideTheShow) {
    const SceneTable& t = show_scenes();
    const double s4 = t.scenes[3].start_seconds, s5 = t.scenes[4].start_seconds;
    struct Case {
        Control control;
        double now;
        int scene;
        std::optional<double> target;
    };
    const Case cases[] = {
        {Control::forward_5s, 10, 1, 15},
        {Control::back_5s, 10, 1, 5},
        {Control::back_5s, 3, 1, 0}, // not before the start
        {Control::forward_30s, 40, 5, 70},
        {Control::back_30s, 40, 5, 10},
        {Control::forward_30s, t.end_seconds - 10, 13, t.end_seconds}, // not past the end
        {Control::show_start, 77, 9, 0},
        {Control::next_scene, s4 + 1, 4, s5},
        {Control::previous_scene, s5 + 1, 5, s4},
        {Control::previous_scene, 2, 1, 0}, // the first scene has none before: its own start
        {Control::next_scene, t.end_seconds - 1, 13, std::nullopt}, // the finale has no next
        {Control::pause, 10, 1, std::nullopt},
        {Control::mute, 10, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.control));
        const std::optional<double> target = seek_target(c.control, c.now, c.scene, t);
        ASSERT_EQ(target.has_value(), c.target.has_value());
        if (target) {
            EXPECT_DOUBLE_EQ(*target, *c.target);
        }
    }
}

TEST(Viewer, VolumeStepsOfTwoDecibelsBetweenTheChipsLevelAndSixtyBelowAndMuteKeepsTheLevel) {
    Viewer v;
    EXPECT_FLOAT_EQ(v.volume().gain(), 1.0f);
    v.apply(Control::volume_up, 0, 1, 0);
    EXPECT_EQ(v.volume().level_db, 0) << "no louder than the chip";
    for (int i = 0; i < 3; ++i) v.apply(Control::volume_down, 0, 1, 0);
    EXPECT_EQ(v.volume().level_db, -6);
    EXPECT_NEAR(v.volume().gain(), 0.5012f, 1e-4f);
    EXPECT_EQ(v.overlay(0, 1, 0.5).note, "VOLUME -6 DB");
    EXPECT_TRUE(v.apply(Control::mute, 0, 1, 1).volume_changed);
    EXPECT_EQ(v.volume().gain(), 0.0f);
    EXPECT_EQ(v.overlay(0, 1, 1).note, "MUTED");
    v.apply(Control::mute, 0, 1, 2);
    EXPECT_EQ(v.volume().level_db, -6);
    v.apply(Control::mute, 0, 1, 3);
    v.apply(Control::volume_up, 0, 1, 3); // a level key unmutes, one step up
    EXPECT_FALSE(v.volume().muted);
    EXPECT_EQ(v.volume().level_db, -4);
    for (int i = 0; i < 40; ++i) v.apply(Control::volume_down, 0, 1, 4);
    EXPECT_EQ(v.volume().level_db, Volume::lowest_db);
    EXPECT_GT(v.volume().gain(), 0.0f);
}

// The overlay names the PC the show runs as and the frames it presents a second of show time,
// measured over a second or more; a show time that goes back (a seek) measures afresh.
TEST(Viewer, TheOverlayGivesTheMachinesFramesPerSecond) {
    Viewer v;
    v.apply(Control::pause, 0, 1, 0);
    EXPECT_EQ(v.overlay(0, 1, 0.5).machine, "") << "no machine named, no line";
    v.set_machine("486dx2-66");
    v.note_frames(10.0, 100);
    v.note_frames(10.5, 104);
    EXPECT_EQ(v.overlay(10.5, 4, 0.5).machine, "486DX2-66") << "not a second yet";
    v.note_frames(11.25, 110);
    EXPECT_DOUBLE_EQ(v.frames_per_second(), 8.0);
    EXPECT_EQ(v.overlay(11.25, 4, 0.5).machine, "486DX2-66 8.0 FPS");
    v.note_frames(12.25, 125);
    EXPECT_DOUBLE_EQ(v.frames_per_second(), 15.0);
    v.note_frames(3.0, 126); // a seek back
    EXPECT_EQ(v.frames_per_second(), 0.0);
    v.note_frames(4.0, 136);
    EXPECT_DOUBLE_EQ(v.frames_per_second(), 10.0);
}

TEST(Viewer, PauseStepAndTheOverlaysTwoSeconds) {
    Viewer v;
    EXPECT_FALSE(v.overlay(5, 1, 0).visible) << "nothing before a control";
    EXPECT_FALSE(v.apply(Control::step, 5, 1, 0).step) << "a step needs a paused show";
    EXPECT_FALSE(v.overlay(5, 1, 0).visible);

    const ControlOutcome paused = v.apply(Control::pause, 5, 1, 10);
    EXPECT_TRUE(paused.pause_changed);
    EXPECT_TRUE(v.paused());
    const SceneTable& t = show_scenes();
    const double in_s4 = t.scenes[3].start_seconds + 2.25;
    OverlayView view = v.overlay(in_s4, 4, 11.9);
    EXPECT_TRUE(view.visible);
    EXPECT_EQ(view.note, "PAUSED");
    EXPECT_EQ(view.scene, "S4 TUNNEL AND CUBE");
    EXPECT_EQ(view.time, show_time_text(in_s4) + " / " + show_time_text(t.end_seconds));
    EXPECT_NEAR(view.fraction, in_s4 / t.end_seconds, 1e-9);
    EXPECT_FALSE(v.overlay(in_s4, 4, 12.0).visible) << "gone after two seconds";

    EXPECT_TRUE(v.apply(Control::step, 5, 1, 20).step);
    EXPECT_TRUE(v.paused());
    v.apply(Control::pause, 5, 1, 21);
    EXPECT_FALSE(v.paused());
    EXPECT_EQ(v.overlay(5, 1, 21).note, "PLAYING");

    // A seeking key names where it goes; without an engine the front end says so instead.
    const ControlOutcome seek = v.apply(Control::forward_30s, 5, 1, 30);
    ASSERT_TRUE(seek.seek.has_value());
    EXPECT_DOUBLE_EQ(seek.seek->target_seconds, 35);
    v.seek_unavailable(30);
    EXPECT_EQ(v.overlay(5, 1, 31).note, "SEEKING NOT AVAILABLE");
    // Screenshots and full screen leave the overlay alone.
    EXPECT_TRUE(v.apply(Control::screenshot, 5, 1, 40).screenshot);
    EXPECT_TRUE(v.apply(Control::fullscreen, 5, 1, 40).toggle_fullscreen);
    EXPECT_FALSE(v.overlay(5, 1, 40).visible);
}

// What a bar with a font of its own writes (the page's): the overlay's words, in their own
// case and whether the overlay shows or not; where its slider and its clicks go.
TEST(Viewer, ABarsViewLevelAndClicks) {
    Viewer v;
    const SceneTable& t = show_scenes();
    const double in_s4 = t.scenes[3].start_seconds + 2.25;
    v.set_machine("486dx2-66");
    OverlayView view = v.view(in_s4, 0);
    EXPECT_EQ(view.scene, "S4 tunnel and cube") << "the scene at that time";
    EXPECT_EQ(view.time, show_time_text(in_s4) + " / " + show_time_text(t.end_seconds));
    EXPECT_NEAR(view.fraction, in_s4 / t.end_seconds, 1e-9);
    EXPECT_EQ(view.machine, "486dx2-66");
    EXPECT_FALSE(v.overlay(in_s4, 0, 0).visible);

    v.apply(Control::mute, in_s4, 4, 0);
    const ControlOutcome level = v.set_volume_level(-13, 1);
    EXPECT_TRUE(level.volume_changed && level.noted);
    EXPECT_FALSE(v.volume().muted) << "a level chosen brings the sound back";
    EXPECT_EQ(v.volume().level_db, -13);
    EXPECT_EQ(v.view(in_s4, 4).note, "volume -13 dB");
    EXPECT_EQ(v.overlay(in_s4, 4, 1).note, "VOLUME -13 DB");
    v.set_volume_level(-200, 2);
    EXPECT_EQ(v.volume().level_db, Volume::lowest_db);
    v.set_volume_level(6, 3);
    EXPECT_EQ(v.volume().level_db, 0) << "no louder than the chip";

    EXPECT_DOUBLE_EQ(v.seek_to_fraction(0.5).target_seconds, t.end_seconds / 2);
    EXPECT_DOUBLE_EQ(v.seek_to_fraction(-0.01).target_seconds, 0);
    EXPECT_DOUBLE_EQ(v.seek_to_fraction(1.2).target_seconds, t.end_seconds);
    EXPECT_DOUBLE_EQ(v.seek_to(65).target_seconds, 65);
    EXPECT_DOUBLE_EQ(v.seek_to(3600).target_seconds, t.end_seconds) << "not past the end";
}

TEST(ShowTimeText, MinutesSecondsAndTenths) {
    EXPECT_EQ(show_time_text(0), "0:00.0");
    EXPECT_EQ(show_time_text(-1), "0:00.0");
    EXPECT_EQ(show_time_text(65.24), "1:05.2");
    EXPECT_EQ(show_time_text(59.96), "1:00.0");
    EXPECT_EQ(show_time_text(131.46), "2:11.5");
}

// A full-scale square wave through the gain: a fade to silence over one buffer whose steps are
// small (no click), silence while the target stays 0, and back up over the next buffer.
TEST(SoundGain, FadesOverOneBufferWithoutAJump) {
    constexpr size_t frames = 256;
    auto square = [] {
        std::vector<int16_t> v(2 * frames);
        for (size_t i = 0; i < frames; ++i) v[2 * i] = v[2 * i + 1] = (i / 8) % 2 ? 32767 : -32767;
        return v;
    };
    SoundGain gain;
    std::vector<int16_t> buffer = square();
    gain.apply(buffer.data(), frames);
    EXPECT_EQ(buffer, square()) << "at 0 dB the samples pass untouched";

    gain.set_target(0);
    buffer = square();
    gain.apply(buffer.data(), frames);
    EXPECT_TRUE(gain.silent());
    EXPECT_EQ(buffer[2 * frames - 1], 0) << "silent at the buffer's end";
    int largest_envelope_step = 0;
    for (size_t i = 1; i < frames; ++i)
        largest_envelope_step = std::max(
            largest_envelope_step, std::abs(std::abs(buffer[2 * i]) - std::abs(buffer[2 * i - 2])));
    EXPECT_LE(largest_envelope_step, 32767 / 200) << "the fade moves in steps of well under 1%";
    buffer = square();
    gain.apply(buffer.data(), frames);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0),
              static_cast<std::ptrdiff_t>(buffer.size()));

    gain.set_target(0.5f);
    buffer = square();
    gain.apply(buffer.data(), frames);
    EXPECT_FALSE(gain.silent());
    EXPECT_LT(std::abs(buffer[0]), 200) << "it fades in from silence";
    EXPECT_EQ(std::abs(buffer[2 * frames - 2]), 16384);
}

// S6 runs 12 frames a second, each over five retraces: Esc pressed and released within one
// retrace, between the show's looks at the key table, must end the show at its next frame.
TEST(EscapeTap, ShorterThanAFrameOfASlowSceneEndsTheShow) {
    auto machine = std::make_unique<Host>(pc::standard_machine());
    auto show = std::make_unique<Show>(*machine);
    uint64_t tapped_at = 0;
    int retraces_in_s6 = 0;
    const auto watch = machine->on_retrace.add([&](Host& m) {
        if (show->observe.scene_number != 6 || tapped_at != 0) return;
        // A few frames into the scene, on a retrace the pacer only waits through.
        if (++retraces_in_s6 < 23) return;
        std::lock_guard lock(m.interrupt_lock);
        pc::keyboard_event(m.keyboard, pc::scan_escape, true);
        pc::keyboard_event(m.keyboard, pc::scan_escape, false);
        tapped_at = m.now;
    });
    RunOptions options;
    options.machine = machine->config;
    EXPECT_EQ(run_program(*machine, options, [&]() -> Show& { return *show; }), 0);
    ASSERT_NE(tapped_at, 0u);
    EXPECT_EQ(show->observe.scene_number, 6);
    EXPECT_FALSE(show->observe.script_finished);
    EXPECT_LE(machine->now - tapped_at, pc::timer_clock_hz / 6)
        << "ended within two of the scene's frames";
}

} // namespace
} // namespace retrace::frontends
