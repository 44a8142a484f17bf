// The window front end (SDL2): the picture scaled up in a window or full screen, the sound
// through the audio device, the keyboard into the machine's key-state table.
#pragma once

#include <string>

#include "frontends/session/run_options.h"

namespace retrace::frontends {

// Returned by run_sdl when no real display can be opened (only SDL's offscreen or dummy
// drivers, or none at all), with SDL's reason in `no_display_reason` when it is given; the
// caller then renders headless, or says why the display it was given cannot be opened.
inline constexpr int sdl_no_display = -100;

int run_sdl(const RunOptions& options, std::string* no_display_reason = nullptr);

} // namespace retrace::frontends
