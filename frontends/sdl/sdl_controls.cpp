/*
 * Turns an SDL key event into a KeyPress of place, label and modifiers, and leaves its meaning to
 * key_meaning. The place is a plain cast, which works because Key shares SDL's scancode numbers;
 * the static_asserts stop the build if a key they list ever differs.
 */
#include "frontends/sdl/sdl_controls.h"

namespace retrace::frontends {

namespace {

// SDL numbers its scancodes by USB HID usage, as Key does.
constexpr bool same_place(SDL_Scancode code, Key key) {
    return static_cast<int>(code) == static_cast<int>(key);
}
// HID numbers the digits 1 to 9 and then 0, so 0 is the last of the run and not the first.
static_assert(same_place(SDL_SCANCODE_A, Key::a) && same_place(SDL_SCANCODE_F, Key::f) &&
              same_place(SDL_SCANCODE_Z, Key::z) && same_place(SDL_SCANCODE_1, Key::digit1) &&
              same_place(SDL_SCANCODE_0, Key::digit0));
static_assert(
    same_place(SDL_SCANCODE_RETURN, Key::enter) && same_place(SDL_SCANCODE_ESCAPE, Key::escape) &&
    same_place(SDL_SCANCODE_BACKSPACE, Key::backspace) && same_place(SDL_SCANCODE_TAB, Key::tab) &&
    same_place(SDL_SCANCODE_SPACE, Key::space) && same_place(SDL_SCANCODE_MINUS, Key::minus) &&
    same_place(SDL_SCANCODE_EQUALS, Key::equal) && same_place(SDL_SCANCODE_PERIOD, Key::period));
static_assert(same_place(SDL_SCANCODE_F11, Key::f11) && same_place(SDL_SCANCODE_F12, Key::f12) &&
              same_place(SDL_SCANCODE_HOME, Key::home) &&
              same_place(SDL_SCANCODE_PAGEUP, Key::page_up) &&
              same_place(SDL_SCANCODE_PAGEDOWN, Key::page_down) &&
              same_place(SDL_SCANCODE_RIGHT, Key::arrow_right) &&
              same_place(SDL_SCANCODE_LEFT, Key::arrow_left) &&
              same_place(SDL_SCANCODE_DOWN, Key::arrow_down) &&
              same_place(SDL_SCANCODE_UP, Key::arrow_up));
static_assert(same_place(SDL_SCANCODE_KP_MINUS, Key::numpad_subtract) &&
              same_place(SDL_SCANCODE_KP_PLUS, Key::numpad_add) &&
              same_place(SDL_SCANCODE_LCTRL, Key::control_left) &&
              same_place(SDL_SCANCODE_LSHIFT, Key::shift_left) &&
              same_place(SDL_SCANCODE_LALT, Key::alt_left) &&
              same_place(SDL_SCANCODE_RSHIFT, Key::shift_right));

// Each SDL mask covers the left and the right key, so either Shift gives the one shift flag. Caps
// Lock and Num Lock are in none of the masks and are dropped.
Modifiers modifiers_of(Uint16 mod) {
    Modifiers held = Modifiers::none;
    if (mod & KMOD_SHIFT) held = held | Modifiers::shift;
    if (mod & KMOD_CTRL) held = held | Modifiers::control;
    if (mod & KMOD_ALT) held = held | Modifiers::alt;
    if (mod & KMOD_GUI) held = held | Modifiers::meta;
    return held;
}

} // namespace

// On a French layout the key in the place of A types q, so it arrives as Key::a with the label
// 'q'. An arrow key has no character, and its label keeps the default.
KeyMeaning sdl_key_meaning(const SDL_Keysym& key) {
    KeyPress press;
    press.key = static_cast<Key>(key.scancode);
    // A keycode with a character is that character; the others carry the scancode mask.
    if ((key.sym & SDLK_SCANCODE_MASK) == 0 && key.sym > 0)
        press.label = static_cast<char32_t>(key.sym);
    press.modifiers = modifiers_of(key.mod);
    return key_meaning(press);
}

Control sdl_control(const SDL_Keysym& key) {
    return sdl_key_meaning(key).control;
}

} // namespace retrace::frontends
