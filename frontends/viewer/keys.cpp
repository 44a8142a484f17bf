/*
 * Turns a key press into up to two results at once: a control for the viewer and a scan code for
 * the show's machine. key_meaning asks control_of for the first and, unless the viewer keeps the
 * key to itself, pc_scan_code for the second, so Space both pauses and reaches the show as 0x39.
 * key_of_code is the way in for browser key names and shares the named key table with the scan
 * code lookup. Nothing here keeps state between calls.
 */
#include "frontends/viewer/keys.h"

#include <array>

#include "pc/keyboard.h"

namespace retrace::frontends {

namespace {

constexpr uint16_t usage(Key key) {
    return static_cast<uint16_t>(key);
}

// The keys besides the letters and digits: the browser's name and the PC scan code (0: the
// show is never given the key).
struct NamedKey {
    Key key;
    std::string_view code;
    uint8_t scan_code;
};
// F11 and F12 stay listed despite their 0, because key_of_code finds its names here too.
constexpr std::array<NamedKey, 23> named_keys = {{
    {Key::escape, "Escape", pc::scan_escape},
    {Key::enter, "Enter", 0x1C},
    {Key::space, "Space", 0x39},
    {Key::backspace, "Backspace", 0x0E},
    {Key::tab, "Tab", 0x0F},
    {Key::shift_left, "ShiftLeft", 0x2A},
    {Key::shift_right, "ShiftRight", 0x36},
    {Key::control_left, "ControlLeft", 0x1D},
    {Key::alt_left, "AltLeft", 0x38},
    {Key::arrow_up, "ArrowUp", 0x48},
    {Key::arrow_down, "ArrowDown", 0x50},
    {Key::arrow_left, "ArrowLeft", 0x4B},
    {Key::arrow_right, "ArrowRight", 0x4D},
    {Key::page_up, "PageUp", 0x49},
    {Key::page_down, "PageDown", 0x51},
    {Key::home, "Home", 0x47},
    {Key::period, "Period", 0x34},
    {Key::minus, "Minus", 0x0C},
    {Key::equal, "Equal", 0x0D},
    {Key::numpad_subtract, "NumpadSubtract", 0x4A},
    {Key::numpad_add, "NumpadAdd", 0x4E},
    {Key::f11, "F11", 0},
    {Key::f12, "F12", 0},
}};

// A to Z, by their place on a US keyboard.
constexpr std::array<uint8_t, 26> letter_scan_codes = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// Holds for letters without an enumerator of their own, as the test is on the number's range.
bool is_letter(Key key) {
    return usage(key) >= usage(Key::a) && usage(key) <= usage(Key::z);
}
bool is_digit(Key key) {
    return usage(key) >= usage(Key::digit1) && usage(key) <= usage(Key::digit0);
}

// Place is tried before label, so a key matched in the first switch acts the same on every layout;
// the label decides only for the rest.
Control control_of(const KeyPress& press) {
    // Tested ahead of the switch because Enter without Alt is no control and goes to the show
    // alone.
    if (press.key == Key::enter && holds(press.modifiers, Modifiers::alt))
        return Control::fullscreen;
    switch (press.key) {
    case Key::space:
        return Control::pause;
    case Key::arrow_left:
        return Control::back_5s;
    case Key::arrow_right:
        return Control::forward_5s;
    case Key::arrow_up:
        return Control::forward_30s;
    case Key::arrow_down:
        return Control::back_30s;
    case Key::page_up:
        return Control::previous_scene;
    case Key::page_down:
        return Control::next_scene;
    case Key::home:
        return Control::show_start;
    case Key::numpad_add:
        return Control::volume_up;
    case Key::numpad_subtract:
        return Control::volume_down;
    case Key::f11:
        return Control::fullscreen;
    case Key::f12:
        return Control::screenshot;
    default:
        break;
    }
    // A shifted letter's label is its capital.
    const char32_t label =
        press.label >= U'A' && press.label <= U'Z' ? press.label - U'A' + U'a' : press.label;
    switch (label) {
    case U'+':
    case U'=':
        return Control::volume_up; // + is shifted = on many layouts
    case U'-':
        return Control::volume_down;
    case U'.':
        return Control::step;
    case U'm':
        return Control::mute;
    case U'f':
        return Control::fullscreen;
    default:
        return Control::none;
    }
}

} // namespace

uint8_t pc_scan_code(Key key) {
    // Key::f is 0x09, so 0x09 - 0x04 = 5 picks the sixth entry, 0x21.
    if (is_letter(key)) return letter_scan_codes[usage(key) - usage(Key::a)];
    // 1..9 then 0, in the same order as the PC's 0x02..0x0B.
    if (is_digit(key)) return static_cast<uint8_t>(0x02 + (usage(key) - usage(Key::digit1)));
    for (const NamedKey& named : named_keys)
        if (named.key == key) return named.scan_code;
    // An unlisted key ends as F11 does, with nothing for the show.
    return 0;
}

Key key_of_code(std::string_view code) {
    // The length is checked first, so code[3] is in range. "KeyM" gives 0x04 + 12 = 0x10, a valid
    // Key though the enum has no name for it.
    if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z')
        return static_cast<Key>(usage(Key::a) + (code[3] - 'A'));
    if (code.size() == 6 && code.substr(0, 5) == "Digit" && code[5] >= '0' && code[5] <= '9')
        return code[5] == '0' ? Key::digit0
                              : static_cast<Key>(usage(Key::digit1) + (code[5] - '1'));
    for (const NamedKey& named : named_keys)
        if (named.code == code) return named.key;
    return Key::none;
}

KeyMeaning key_meaning(const KeyPress& press) {
    KeyMeaning meaning;
    meaning.control = control_of(press);
    // Full screen by F (a letter the show may read as well) is the show's key too; the other
    // keys of the viewer's own are not.
    const bool viewers_alone = meaning.control == Control::screenshot ||
                               (meaning.control == Control::fullscreen && press.key != Key::f);
    // Otherwise scan_code keeps its default 0, which means the show gets nothing.
    if (!viewers_alone) meaning.scan_code = pc_scan_code(press.key);
    return meaning;
}

bool control_repeats(Control control) {
    switch (control) {
    case Control::volume_up:
    case Control::volume_down:
    case Control::back_5s:
    case Control::forward_5s:
    case Control::step:
        return true;
    // A control not listed above acts once a press, so a new one that should repeat has to be
    // added there.
    default:
        return false;
    }
}

} // namespace retrace::frontends
