// The keys every front end shares: the browser's names for them, the PC scan codes the show's
// machine gets and the viewer's controls, with the labels and modifiers that choose some.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "frontends/viewer/keys.h"
#include "pc/keyboard.h"

namespace retrace::frontends {
namespace {

// The PC's scan codes number its keys row by row, left to right, on a US keyboard.
TEST(Keys, LettersAndDigitsHaveTheScanCodesOfTheirRows) {
    struct Row {
        std::string_view keys;
        uint8_t first_scan_code;
    };
    const Row rows[] = {
        {"1234567890", 0x02}, {"QWERTYUIOP", 0x10}, {"ASDFGHJKL", 0x1E}, {"ZXCVBNM", 0x2C}};
    for (const Row& row : rows) {
        for (size_t i = 0; i < row.keys.size(); ++i) {
            const char c = row.keys[i];
            const std::string code = (c >= '0' && c <= '9' ? "Digit" : "Key") + std::string(1, c);
            const Key key = key_of_code(code);
            EXPECT_NE(key, Key::none) << code;
            EXPECT_EQ(pc_scan_code(key), row.first_scan_code + i) << code;
        }
    }
}

TEST(Keys, TheBrowsersNamesAreTheKeysPlaces) {
    struct Case {
        std::string_view code;
        Key key;
        uint8_t scan_code;
    };
    const Case cases[] = {
        {"Escape", Key::escape, pc::scan_escape},
        {"Enter", Key::enter, 0x1C},
        {"Space", Key::space, 0x39},
        {"Backspace", Key::backspace, 0x0E},
        {"Tab", Key::tab, 0x0F},
        {"ShiftLeft", Key::shift_left, 0x2A},
        {"ShiftRight", Key::shift_right, 0x36},
        {"ControlLeft", Key::control_left, 0x1D},
        {"AltLeft", Key::alt_left, 0x38},
        {"ArrowUp", Key::arrow_up, 0x48},
        {"ArrowDown", Key::arrow_down, 0x50},
        {"ArrowLeft", Key::arrow_left, 0x4B},
        {"ArrowRight", Key::arrow_right, 0x4D},
        {"PageUp", Key::page_up, 0x49},
        {"PageDown", Key::page_down, 0x51},
        {"Home", Key::home, 0x47},
        {"Period", Key::period, 0x34},
        {"Minus", Key::minus, 0x0C},
        {"Equal", Key::equal, 0x0D},
        {"NumpadSubtract", Key::numpad_subtract, 0x4A},
        {"NumpadAdd", Key::numpad_add, 0x4E},
        {"F11", Key::f11, 0}, // the viewer's, never the show's
        {"F12", Key::f12, 0},
        {"KeyF", Key::f, 0x21},
        {"KeyZ", Key::z, 0x2C},
        {"Digit0", Key::digit0, 0x0B},
        // Keys the table does not know, and names that only look like its own.
        {"Semicolon", Key::none, 0},
        {"ControlRight", Key::none, 0},
        {"Key", Key::none, 0},
        {"KeyAB", Key::none, 0},
        {"Keya", Key::none, 0},
        {"Digit", Key::none, 0},
        {"escape", Key::none, 0},
        {"", Key::none, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(key_of_code(c.code), c.key) << c.code;
        EXPECT_EQ(pc_scan_code(c.key), c.scan_code) << c.code;
    }
}

// The window's key table (tests/sdl) again, as a browser names the keys: the controls, and
// what the show's keyboard gets of each.
TEST(Keys, EachKeyMeansAControlAndAScanCode) {
    constexpr Modifiers none = Modifiers::none;
    struct Case {
        std::string_view code;
        char32_t label;
        Modifiers modifiers;
        Control control;
        uint8_t scan_code;
    };
    const Case cases[] = {
        {"Space", U' ', none, Control::pause, 0x39},
        {"Period", U'.', none, Control::step, 0x34},
        {"ArrowLeft", 0, none, Control::back_5s, 0x4B},
        {"ArrowRight", 0, none, Control::forward_5s, 0x4D},
        {"ArrowUp", 0, none, Control::forward_30s, 0x48},
        {"ArrowDown", 0, none, Control::back_30s, 0x50},
        {"PageUp", 0, none, Control::previous_scene, 0x49},
        {"PageDown", 0, none, Control::next_scene, 0x51},
        {"Home", 0, none, Control::show_start, 0x47},
        {"Equal", U'=', none, Control::volume_up, 0x0D},
        {"Equal", U'+', Modifiers::shift, Control::volume_up, 0x0D}, // + on a US keyboard
        {"BracketRight", U'+', none, Control::volume_up, 0},         // + where it is alone
        {"Minus", U'-', none, Control::volume_down, 0x0C},
        {"NumpadAdd", U'+', none, Control::volume_up, 0x4E},
        {"NumpadSubtract", U'-', none, Control::volume_down, 0x4A},
        {"KeyM", U'm', none, Control::mute, 0x32},
        {"KeyM", U'M', Modifiers::shift, Control::mute, 0x32},
        {"Semicolon", U'm', none, Control::mute, 0},     // M by its label (a French layout)
        {"KeyF", U'f', none, Control::fullscreen, 0x21}, // a letter the show may read too
        {"KeyY", U'f', none, Control::fullscreen, 0},    // F elsewhere: the viewer's alone
        {"F11", 0, none, Control::fullscreen, 0},
        {"Enter", U'\r', Modifiers::alt, Control::fullscreen, 0},
        {"Enter", U'\r', Modifiers::alt | Modifiers::shift, Control::fullscreen, 0},
        {"Enter", U'\r', none, Control::none, 0x1C},
        {"Enter", U'\r', Modifiers::control, Control::none, 0x1C},
        {"F12", 0, none, Control::screenshot, 0},
        {"Escape", 0, none, Control::none, pc::scan_escape}, // the show's own key
        {"KeyA", U'a', none, Control::none, 0x1E},
        {"KeyQ", U'a', none, Control::none, 0x10}, // A on a French layout: the show's Q place
        {"Tab", U'\t', none, Control::none, 0x0F},
    };
    for (const Case& c : cases) {
        const KeyMeaning meaning = key_meaning(KeyPress{key_of_code(c.code), c.label, c.modifiers});
        EXPECT_EQ(meaning.control, c.control) << c.code;
        EXPECT_EQ(meaning.scan_code, c.scan_code) << c.code;
    }
}

} // namespace
} // namespace retrace::frontends
