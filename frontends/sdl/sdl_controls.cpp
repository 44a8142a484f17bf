/*
 * Maps one SDL key press to a viewer control, holding no state. Keys are tried by position first
 * and by label second, so a key matched in the first switch never reaches the other, and an
 * unmatched one yields Control::none.
 */
#include "frontends/sdl/sdl_controls.h"

namespace retrace::frontends {

Control sdl_control(const SDL_Keysym& key) {
    // Tested ahead of the switches because Return alone has no case in either and must give none.
    // KMOD_ALT covers the left and right Alt keys.
    if (key.scancode == SDL_SCANCODE_RETURN && (key.mod & KMOD_ALT)) return Control::fullscreen;
    switch (key.scancode) {
    case SDL_SCANCODE_SPACE:
        return Control::pause;
    case SDL_SCANCODE_LEFT:
        return Control::back_5s;
    case SDL_SCANCODE_RIGHT:
        return Control::forward_5s;
    case SDL_SCANCODE_UP:
        return Control::forward_30s;
    case SDL_SCANCODE_DOWN:
        return Control::back_30s;
    case SDL_SCANCODE_PAGEUP:
        return Control::previous_scene;
    case SDL_SCANCODE_PAGEDOWN:
        return Control::next_scene;
    case SDL_SCANCODE_HOME:
        return Control::show_start;
    case SDL_SCANCODE_KP_PLUS:
        return Control::volume_up;
    case SDL_SCANCODE_KP_MINUS:
        return Control::volume_down;
    case SDL_SCANCODE_F11:
        return Control::fullscreen;
    case SDL_SCANCODE_F12:
        return Control::screenshot;
    default:
        break;
    }
    // Labels follow the layout: the key that types m mutes wherever it sits.
    switch (key.sym) {
    case SDLK_PLUS:
    case SDLK_EQUALS:
        return Control::volume_up; // + is shifted = on many layouts
    case SDLK_MINUS:
        return Control::volume_down;
    case SDLK_PERIOD:
        return Control::step;
    case SDLK_m:
        return Control::mute;
    case SDLK_f:
        return Control::fullscreen;
    default:
        return Control::none;
    }
}

} // namespace retrace::frontends
