// Screenshots (F12 in the window): the picture on screen as a PNG in the current folder,
// named by the local time. It only reads the picture it is given.
#pragma once

#include <string>

#include "runner/types.h"

namespace retrace::observers {

// Writes the 320x240 picture as retrace-YYYYMMDD-HHMMSS.png. Returns the file's name, or
// an empty name with `error` set (one line naming the file and the reason).
std::string save_screenshot(const Pixel* picture, std::string& error);

} // namespace retrace::observers
