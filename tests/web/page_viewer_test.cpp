// The page's viewer: the browser's key events through the viewer's code, in each of the
// page's states, and the JSON texts page.js reads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "frontends/viewer/viewer.h"
#include "frontends/web/page_viewer.h"
#include "pc/keyboard.h"

namespace retrace::frontends::web {
namespace {

constexpr int down_bit = 0x100;

BrowserKey pressed(std::string_view code, std::string_view label,
                   Modifiers modifiers = Modifiers::none) {
    return BrowserKey{code, label, modifiers, true, false};
}
BrowserKey released(std::string_view code, std::string_view label) {
    return BrowserKey{code, label, Modifiers::none, false, false};
}
BrowserKey held(std::string_view code, std::string_view label) {
    return BrowserKey{code, label, Modifiers::none, true, true};
}

TEST(PageViewer, KeysActOnlyWhileTheShowRunsButFullScreenAlways) {
    for (const PageState state : {PageState::waiting, PageState::ended}) {
        PageViewer page;
        const PageKeyAnswer mute = page.key(pressed("KeyM", "m"), state, 0, 0);
        EXPECT_FALSE(mute.prevent_default || mute.outcome.volume_changed);
        EXPECT_EQ(mute.keyboard_event, -1) << "no show to give the key to";
        EXPECT_FALSE(page.viewer().volume().muted);
        for (const BrowserKey key :
             {pressed("F11", "F11"), pressed("Enter", "Enter", Modifiers::alt)}) {
            const PageKeyAnswer full = page.key(key, state, 0, 0);
            EXPECT_TRUE(full.prevent_default && full.toggle_fullscreen) << key.code;
            EXPECT_EQ(full.keyboard_event, -1) << key.code;
        }
        const PageKeyAnswer f = page.key(pressed("KeyF", "f"), state, 0, 0);
        EXPECT_FALSE(f.toggle_fullscreen) << "F is the show's key too";
    }
    PageViewer page;
    const PageKeyAnswer repeated = page.key(held("F11", "F11"), PageState::running, 0, 0);
    EXPECT_TRUE(repeated.prevent_default);
    EXPECT_FALSE(repeated.toggle_fullscreen) << "once a press";
    const PageKeyAnswer f = page.key(pressed("KeyF", "f"), PageState::running, 0, 0);
    EXPECT_TRUE(f.toggle_fullscreen);
    EXPECT_EQ(f.keyboard_event, 0x21 | down_bit);
}

TEST(PageViewer, AfterTheEndEnterOrSpacePlaysAgain) {
    PageViewer page;
    for (const BrowserKey key : {pressed("Enter", "Enter"), pressed("Space", " ")}) {
        const PageKeyAnswer again = page.key(key, PageState::ended, 0, 0);
        EXPECT_TRUE(again.play_again && again.prevent_default) << key.code;
        EXPECT_FALSE(page.key(key, PageState::running, 0, 0).play_again) << key.code;
    }
    EXPECT_FALSE(page.key(released("Enter", "Enter"), PageState::ended, 0, 0).play_again);
    EXPECT_FALSE(page.key(pressed("KeyA", "a"), PageState::ended, 0, 0).play_again);
}

TEST(PageViewer, ARunningShowGetsTheViewersControlsAndItsKeyboardEvents) {
    PageViewer page;
    const PageKeyAnswer pause = page.key(pressed("Space", " "), PageState::running, 10, 0);
    EXPECT_TRUE(pause.outcome.pause_changed && pause.outcome.noted && page.viewer().paused());
    EXPECT_EQ(page.viewer().note(), "paused");
    EXPECT_TRUE(pause.prevent_default);
    EXPECT_EQ(pause.keyboard_event, 0x39 | down_bit) << "the show sees Space too";
    const PageKeyAnswer again = page.key(held("Space", " "), PageState::running, 10, 0);
    EXPECT_FALSE(again.outcome.pause_changed) << "a held Space pauses once";
    EXPECT_EQ(again.keyboard_event, -1) << "nor is the show told twice";
    EXPECT_EQ(page.key(released("Space", " "), PageState::running, 10, 0).keyboard_event, 0x39);

    // Paused, a step is one retrace on, again while the key is held.
    EXPECT_TRUE(page.key(pressed("Period", "."), PageState::running, 10, 1).outcome.step);
    EXPECT_TRUE(page.key(held("Period", "."), PageState::running, 10, 1).outcome.step);
    // A seek keeps the pause, and the overlay keeps saying so.
    page.key(pressed("ArrowRight", "ArrowRight"), PageState::running, 10, 1);
    EXPECT_TRUE(page.viewer().paused());
    EXPECT_EQ(page.viewer().note(), "paused, to " + show_time_text(15));

    // Esc ends a paused show: it plays again so that the show sees the key.
    const PageKeyAnswer escape = page.key(pressed("Escape", "Escape"), PageState::running, 10, 2);
    EXPECT_TRUE(escape.outcome.pause_changed);
    EXPECT_FALSE(page.viewer().paused());
    EXPECT_EQ(escape.keyboard_event, pc::scan_escape | down_bit);

    // + by its label, Shift+= on a US keyboard; the level clamps at the chip's own.
    page.key(pressed("Minus", "-"), PageState::running, 10, 3);
    EXPECT_EQ(page.viewer().volume().level_db, -2);
    page.key(pressed("Equal", "+", Modifiers::shift), PageState::running, 10, 3);
    page.key(held("Equal", "+"), PageState::running, 10, 3);
    EXPECT_EQ(page.viewer().volume().level_db, 0);
    // M by its label, where a French layout has it.
    EXPECT_TRUE(
        page.key(pressed("Semicolon", "m"), PageState::running, 10, 3).outcome.volume_changed);
    EXPECT_TRUE(page.viewer().volume().muted);

    // F12 saves the picture, as in the window; the show is not given it.
    const PageKeyAnswer f12 = page.key(pressed("F12", "F12"), PageState::running, 10, 4);
    EXPECT_TRUE(f12.prevent_default && f12.outcome.screenshot);
    EXPECT_EQ(f12.keyboard_event, -1);
    // A key that is neither the viewer's nor the show's stays the browser's.
    EXPECT_FALSE(page.key(pressed("Semicolon", ";"), PageState::running, 10, 4).prevent_default);
}

// Zoom, reload, the address bar, history, focus: whatever the viewer would make of the key
// alone, with Ctrl, Alt or Meta held (or Tab) it is the browser's.
TEST(PageViewer, TheBrowsersOwnKeysGoThrough) {
    struct Case {
        std::string_view code;
        std::string_view label;
        Modifiers modifiers = Modifiers::none;
    };
    const Case cases[] = {
        {"Equal", "=", Modifiers::control}, // zoom in, not the volume
        {"Equal", "+", Modifiers::control | Modifiers::shift},
        {"Minus", "-", Modifiers::control},         // zoom out
        {"Digit0", "0", Modifiers::control},        // zoom back
        {"KeyL", "l", Modifiers::control},          // the address bar
        {"KeyR", "r", Modifiers::control},          // reload
        {"KeyF", "f", Modifiers::control},          // find, not full screen
        {"KeyD", "d", Modifiers::control},          // a bookmark
        {"KeyM", "m", Modifiers::control},          // not mute
        {"Space", " ", Modifiers::control},         // not pause
        {"ArrowLeft", "ArrowLeft", Modifiers::alt}, // back, not a seek
        {"ArrowRight", "ArrowRight", Modifiers::meta},
        {"KeyR", "r", Modifiers::meta},
        {"F12", "F12", Modifiers::control},
        {"Tab", "Tab", Modifiers::none}, // the next control of the page
        {"Tab", "Tab", Modifiers::shift},
    };
    for (const Case& c : cases) {
        PageViewer page;
        const PageKeyAnswer down =
            page.key(pressed(c.code, c.label, c.modifiers), PageState::running, 40, 0);
        EXPECT_FALSE(down.prevent_default) << c.code << " " << static_cast<int>(c.modifiers);
        EXPECT_FALSE(down.outcome.seek || down.outcome.pause_changed ||
                     down.outcome.volume_changed || down.outcome.toggle_fullscreen ||
                     down.outcome.screenshot || down.outcome.noted)
            << c.code << " " << static_cast<int>(c.modifiers);
        EXPECT_EQ(down.keyboard_event, -1) << c.code << " " << static_cast<int>(c.modifiers);
        EXPECT_EQ(page.viewer().volume().level_db, 0);
        EXPECT_FALSE(page.viewer().paused() || page.viewer().volume().muted);
    }
    // A key that went down alone and up with Ctrl held goes up for the show too.
    PageViewer page;
    EXPECT_EQ(page.key(pressed("KeyA", "a"), PageState::running, 40, 0).keyboard_event,
              0x1E | down_bit);
    BrowserKey up = released("KeyA", "a");
    up.modifiers = Modifiers::control;
    EXPECT_EQ(page.key(up, PageState::running, 40, 0).keyboard_event, 0x1E);
    // Alt+Enter stays the page's full screen.
    EXPECT_TRUE(page.key(pressed("Enter", "Enter", Modifiers::alt), PageState::running, 40, 0)
                    .toggle_fullscreen);
}

TEST(PageViewer, SeekingKeysGoWhereTheWindowsGoAndOnlyTheShortOnesRepeat) {
    PageViewer page;
    const SceneTable& t = show_scenes();
    const PageKeyAnswer right =
        page.key(held("ArrowRight", "ArrowRight"), PageState::running, 40, 0);
    ASSERT_TRUE(right.outcome.seek.has_value());
    EXPECT_DOUBLE_EQ(right.outcome.seek->target_seconds, 45);
    EXPECT_EQ(page.viewer().note(), "to " + show_time_text(45));
    EXPECT_FALSE(page.key(held("ArrowUp", "ArrowUp"), PageState::running, 40, 0).outcome.seek);
    const PageKeyAnswer up = page.key(pressed("ArrowUp", "ArrowUp"), PageState::running, 40, 0);
    ASSERT_TRUE(up.outcome.seek.has_value());
    EXPECT_DOUBLE_EQ(up.outcome.seek->target_seconds, 70);
    // The scene keys, by the scene of the picture on show.
    const double in_s5 = t.scenes[4].start_seconds + 1;
    const PageKeyAnswer next =
        page.key(pressed("PageDown", "PageDown"), PageState::running, in_s5, 0);
    ASSERT_TRUE(next.outcome.seek.has_value());
    EXPECT_DOUBLE_EQ(next.outcome.seek->target_seconds, t.scenes[5].start_seconds);
    const PageKeyAnswer last =
        page.key(pressed("PageDown", "PageDown"), PageState::running, t.end_seconds - 1, 0);
    EXPECT_FALSE(last.outcome.seek.has_value());
    EXPECT_TRUE(last.outcome.noted);
    EXPECT_EQ(page.viewer().note(), "no next scene");
}

TEST(PageViewer, ANewRunPlays) {
    PageViewer page;
    EXPECT_FALSE(page.run_started(0).noted) << "it played already";
    page.control(Control::pause, 5, 1);
    const ControlOutcome started = page.run_started(2);
    EXPECT_TRUE(started.pause_changed && started.noted);
    EXPECT_FALSE(page.viewer().paused());
}

TEST(PageViewer, AStartTimeInTheAddress) {
    struct Case {
        std::string_view fragment;
        std::optional<double> seconds;
    };
    const std::string too_long = "#t=" + std::string(400, '9');
    const Case cases[] = {
        {"#t=45", 45},
        {"#t=45.2", 45.2},
        {"#t=1:05", 65},
        {"#t=1:05.5", 65.5},
        {"#t=65s", 65},
        {"#t=65.5s", 65.5},
        {"#t=1m05s", 65},
        {"#t=1m5.5s", 65.5},
        {"#t=1m05", 65},
        {"#t=2m", 120},
        {"#t=0", 0},
        {too_long, std::numeric_limits<double>::infinity()}, // past the end: the seek stops there
        {"", std::nullopt},
        {"#t=", std::nullopt},
        {"#t=1:", std::nullopt},
        {"#t=:05", std::nullopt},
        {"#t=45.", std::nullopt},
        {"#t=.5", std::nullopt},
        {"#t=1:2:3", std::nullopt},
        {"#t=-5", std::nullopt},
        {"#t=s", std::nullopt},
        {"#t=m", std::nullopt},
        {"#t=1ms", std::nullopt},
        {"#t=1m.5s", std::nullopt},
        {"#t=1m05ss", std::nullopt},
        {"#t=45ss", std::nullopt},
        {"#t=45.s", std::nullopt},
        {"#t=1:05s", std::nullopt},
        {"#t=1m2m", std::nullopt},
        {"#T=45", std::nullopt},
        {"#x=45", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(start_time_of(c.fragment), c.seconds) << c.fragment;
}

TEST(PageViewer, AKeysLabelIsItsOneCharacter) {
    EXPECT_EQ(label_of("m"), U'm');
    EXPECT_EQ(label_of("+"), U'+');
    EXPECT_EQ(label_of("\xC3\xA9"), U'\u00E9');             // é, two bytes
    EXPECT_EQ(label_of("\xE2\x82\xAC"), U'\u20AC');         // €, three
    EXPECT_EQ(label_of("\xF0\x9F\x98\x80"), U'\U0001F600'); // four
    EXPECT_EQ(label_of("ArrowLeft"), 0u);
    EXPECT_EQ(label_of(""), 0u);
    EXPECT_EQ(label_of("\xC3"), 0u) << "cut short";
    EXPECT_EQ(label_of("\xC3\x41"), 0u) << "not a continuation";
    EXPECT_EQ(label_of("\x80"), 0u);
}

// The texts page.js reads, as it reads them.
TEST(PageViewer, TheAnswersAreTheJsonThePageReads) {
    PageViewer page;
    EXPECT_EQ(
        outcome_json(ControlOutcome{}, page.viewer()),
        R"({"pause":false,"step":false,"screenshot":false,"volume":false,"seek":null,"note":null,)"
        R"("paused":false,"volumeDb":0,"muted":false,"gain":1})");
    page.viewer().set_volume_level(-6, 0);
    const PageKeyAnswer home = page.key(pressed("Home", "Home"), PageState::running, 30, 0);
    const std::string answer = key_answer_json(home, page.viewer());
    const std::string before_gain =
        R"({"prevent":true,"fullscreen":false,"again":false,"keyboard":327,)"
        R"("pause":false,"step":false,"screenshot":false,"volume":false,"seek":0,"note":"to 0:00.0",)"
        R"("paused":false,"volumeDb":-6,"muted":false,"gain":)";
    ASSERT_EQ(answer.substr(0, before_gain.size()), before_gain);
    EXPECT_NEAR(std::stod(answer.substr(before_gain.size())), page.viewer().volume().gain(), 1e-9);
    EXPECT_EQ(answer.back(), '}');

    const SceneTable& t = show_scenes();
    const double in_s4 = t.scenes[3].start_seconds + 2.25;
    const long permille = std::lround(1000 * in_s4 / t.end_seconds);
    const std::string played =
        std::to_string(permille / 10) + "." + std::to_string(permille % 10) + "%";
    const std::string bar = R"({"time":")" + show_time_text(in_s4) + " / " +
                            show_time_text(t.end_seconds) +
                            R"(","scene":"S4 tunnel and cube","played":")" + played + R"("})";
    EXPECT_EQ(bar_json(page.viewer(), in_s4), bar);
    // Asked at every picture, the bar is given only what changes.
    EXPECT_EQ(page.bar_change(in_s4), bar);
    EXPECT_EQ(page.bar_change(in_s4 + 0.01), std::nullopt) << "the same tenth";
    EXPECT_NE(page.bar_change(in_s4 + 0.1), std::nullopt) << "the next tenth";
    // The played part moves by a thousandth of the show in 0.11 s: within a tenth, too.
    const long permille_given = std::lround(1000 * (in_s4 + 0.1) / t.end_seconds);
    const double next_thousandth_seconds =
        (static_cast<double>(permille_given) + 0.5) / 1000 * t.end_seconds;
    const std::optional<std::string> moved = page.bar_change(next_thousandth_seconds + 0.001);
    ASSERT_NE(moved, std::nullopt);
    EXPECT_NE(moved->find(R"("played":")" + std::to_string((permille_given + 1) / 10) + "." +
                          std::to_string((permille_given + 1) % 10) + "%\""),
              std::string::npos)
        << *moved;
}

} // namespace
} // namespace retrace::frontends::web
