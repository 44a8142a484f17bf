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
#include "frontends/session/timeline.h"
#include "frontends/sound/sound_gain.h"
#include "frontends/viewer/viewer.h"
#include "pc/machine.h"
#include "runner/show.h"

namespace retrace::frontends {
namespace {

// The typed table is a 60 Hz run's with the embedded module: each scene's start the retraces
// done when its step began, as --list-scenes and --from count them (its first picture is the
// next retrace's), and the end the retraces done when the show ended.
TEST(SceneTable, IsWhereA60HzRunBeginsEachSceneAndEnds) {
    RunOptions options;
    options.machine = pc::standard_machine();
    const ShowTimeline timeline = measure_timeline(options);
    ASSERT_TRUE(timeline.ended);
    const SceneTable& table = show_scenes();
    for (int scene = 1; scene <= 13; ++scene) {
        const auto step = static_cast<size_t>(script_step_of_scene(scene));
        const SceneMark& mark = table.scene(scene);
        EXPECT_EQ(mark.start_retrace, timeline.step_retrace[step]) << mark.label;
        EXPECT_DOUBLE_EQ(mark.start_seconds, static_cast<double>(mark.start_retrace) / 60);
        EXPECT_EQ(table.scene_at(mark.start_seconds), scene);
        if (scene > 1) {
            EXPECT_EQ(table.scene_at(mark.start_seconds - 1.0 / 60), scene - 1);
        }
    }
    EXPECT_EQ(table.end_retrace, timeline.last_retrace);
    EXPECT_EQ(show_time_text(table.scene(2).start_seconds), "0:06.3");
}

// Targets in retraces from the picture on show (a target t shows retrace t + 1 next). The
// 5 and 30 s keys move by whole seconds of retraces, so that back and forth come back; Page Up
// goes to the start of the scene on show only when more than 3 s into it; the end stops the
// keys only once it is this run's.
TEST(SeekTarget, KeysGoWhereTheyNameInWholeRetraces) {
    SceneTable t = show_scenes();
    const uint64_t s4 = t.scene(4).start_retrace, s5 = t.scene(5).start_retrace;
    struct Case {
        const char* what;
        Control control;
        uint64_t shown;
        int scene;
        std::optional<uint64_t> target;
        int target_scene = 0;
    };
    const Case cases[] = {
        {"Right", Control::forward_5s, 601, 1, 900},
        {"Left", Control::back_5s, 901, 1, 600},
        {"Left near the start", Control::back_5s, 181, 1, 0},
        {"Up", Control::forward_30s, 2401, 5, 4200},
        {"Down", Control::back_30s, 2401, 5, 600},
        {"Home", Control::show_start, 4000, 9, 0},
        {"Page Down", Control::next_scene, s4 + 60, 4, s5, 5},
        {"Page Up within 3 s", Control::previous_scene, s5 + 1 + 180, 5, s4, 4},
        {"Page Up past 3 s", Control::previous_scene, s5 + 1 + 181, 5, s5, 5},
        {"Page Up in the title", Control::previous_scene, 100, 1, 0, 1},
        {"Page Down in the finale", Control::next_scene, t.end_retrace - 60, 13, std::nullopt},
        {"Up past a guessed end", Control::forward_30s, t.end_retrace - 600, 13,
         t.end_retrace + 1199},
        {"Space", Control::pause, 600, 1, std::nullopt},
        {"M", Control::mute, 600, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<SeekRequest> target = seek_target(c.control, {c.shown, c.scene}, t);
        ASSERT_EQ(target.has_value(), c.target.has_value());
        if (!target) continue;
        EXPECT_EQ(target->target_retrace, *c.target);
        EXPECT_DOUBLE_EQ(target->target_seconds, static_cast<double>(*c.target) / 60);
        EXPECT_EQ(target->scene, c.target_scene);
        EXPECT_FALSE(target->to_the_end);
    }
    // Right then Left from any picture comes back to it.
    for (uint64_t shown = 301; shown < 400; ++shown) {
        const auto right = seek_target(Control::forward_5s, {shown, 1}, t);
        const auto left = seek_target(Control::back_5s, {right->target_retrace + 1, 1}, t);
        ASSERT_EQ(left->target_retrace + 1, shown);
    }
    // This run's end, learnt: the keys stop on its last picture.
    Viewer v;
    v.learn_end(6598);
    const auto up = seek_target(Control::forward_30s, {6000, 13}, v.scenes());
    EXPECT_EQ(up->target_retrace, 6597u);
    EXPECT_TRUE(up->to_the_end);
    EXPECT_EQ(v.view(0, 1).time, "0:00.0 / 1:50.0");
}

// At another rate the typed table's times stand, in that rate's retraces, until this run's
// own are learnt.
TEST(Viewer, TheTableAtAnotherRateAndLearnt) {
    Viewer v;
    v.set_retrace_hz(50);
    EXPECT_EQ(v.scenes().scene(2).start_retrace, 315u); // 6.30 s
    EXPECT_EQ(v.scenes().end_retrace, 5512u);
    v.learn_scene_start(2, 316);
    EXPECT_DOUBLE_EQ(v.scenes().scene(2).start_seconds, 6.32);
    const ControlOutcome next = v.apply(Control::next_scene, ShowPosition{100, 1}, 0);
    ASSERT_TRUE(next.seek);
    EXPECT_EQ(next.seek->target_retrace, 316u);
    EXPECT_EQ(next.seek->scene, 2);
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

    // Without a sound device the level keys, mute and a slider change nothing and say so.
    Viewer silent;
    silent.set_sound_device(SoundDevice::none);
    for (const Control c : {Control::volume_down, Control::mute}) {
        const ControlOutcome out = silent.apply(c, 0, 1, 5);
        EXPECT_FALSE(out.volume_changed);
        EXPECT_TRUE(out.noted);
        EXPECT_EQ(silent.overlay(0, 1, 5).note, "NO SOUND DEVICE");
    }
    EXPECT_FALSE(silent.set_volume_level(-10, 6).volume_changed);
    EXPECT_EQ(silent.volume().level_db, 0);
    EXPECT_FALSE(silent.volume().muted);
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
