// The keys a person presses while the show plays, the same for every front end: what each one
// means to the viewer (frontends/viewer/viewer.h) and the PC scan code the show's machine gets for
// it. A key is named by its place on the keyboard, as its USB HID usage (the keyboard page): SDL's
// scancodes are those numbers, and the browser's KeyboardEvent.code names them (key_of_code).
// Letters and signs go by their label too (what the layout prints on the key): M mutes on a
// French keyboard, where it sits beside L, and + is Shift+= on a US one.
#pragma once

#include <cstdint>
#include <string_view>

#include "frontends/viewer/viewer.h"

namespace retrace::frontends {

// By USB HID usage (keyboard page 0x07): the letters a..z run from 0x04 to 0x1D, the digits
// 1..9 then 0 from 0x1E to 0x27. Of the others only those the viewer or the show uses are
// named.
enum class Key : uint16_t {
    none = 0,
    a = 0x04,
    f = 0x09,
    z = 0x1D,
    digit1 = 0x1E,
    digit0 = 0x27,
    enter = 0x28,
    escape = 0x29,
    backspace = 0x2A,
    tab = 0x2B,
    space = 0x2C,
    minus = 0x2D,
    equal = 0x2E,
    period = 0x37,
    f11 = 0x44,
    f12 = 0x45,
    home = 0x4A,
    page_up = 0x4B,
    page_down = 0x4E,
    arrow_right = 0x4F,
    arrow_left = 0x50,
    arrow_down = 0x51,
    arrow_up = 0x52,
    numpad_subtract = 0x56,
    numpad_add = 0x57,
    control_left = 0xE0,
    shift_left = 0xE1,
    alt_left = 0xE2,
    shift_right = 0xE5,
};

// The modifier keys held with a key, as a set of bits.
enum class Modifiers : uint8_t {
    none = 0,
    shift = 1,
    control = 2,
    alt = 4,
    meta = 8,
};
constexpr Modifiers operator|(Modifiers a, Modifiers b) {
    return static_cast<Modifiers>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr bool holds(Modifiers set, Modifiers one) {
    return (static_cast<uint8_t>(set) & static_cast<uint8_t>(one)) != 0;
}

// A key went down: its place, its label's character (0 where it has none: an arrow, F11)
// and the modifiers held.
struct KeyPress {
    Key key = Key::none;
    char32_t label = 0;
    Modifiers modifiers = Modifiers::none;
};

struct KeyMeaning {
    Control control = Control::none;
    // What the show's machine gets for the key, down and up; 0: nothing (a key it has no scan
    // code for, or one the viewer keeps to itself: full screen by F11 or Alt+Enter, F12).
    uint8_t scan_code = 0;
};

KeyMeaning key_meaning(const KeyPress& press);

// The PC keyboard's scan code (set 1) of a key the show's machine may be given; 0: none.
uint8_t pc_scan_code(Key key);

// The key the browser's KeyboardEvent.code names ("KeyM", "ArrowLeft", "NumpadAdd"); none
// for a key the table does not know.
Key key_of_code(std::string_view code);

// Volume, the 5 s seeks and the step act again while their key is held; the others once a
// press.
bool control_repeats(Control control);

} // namespace retrace::frontends
