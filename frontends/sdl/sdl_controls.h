// The window's keys for the viewer's controls and the show's keyboard (frontends/viewer/keys.h): an
// SDL scancode is the key's place, its keycode the layout's label.
#pragma once

#include <SDL.h>

#include "frontends/viewer/keys.h"
#include "frontends/viewer/viewer.h"

namespace retrace::frontends {

KeyMeaning sdl_key_meaning(const SDL_Keysym& key);
Control sdl_control(const SDL_Keysym& key);

} // namespace retrace::frontends
