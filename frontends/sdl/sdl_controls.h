// The window's keys for the viewer's controls (frontends/viewer/viewer.h). Letters and signs go by
// the key's label (the layout's keycode), the others by their place on the keyboard.
#pragma once

#include <SDL.h>

#include "frontends/viewer/viewer.h"

namespace retrace::frontends {

Control sdl_control(const SDL_Keysym& key);

} // namespace retrace::frontends
