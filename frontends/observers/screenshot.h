// Screenshots (F12 in the window): the picture on screen as a PNG in the current folder,
// named by the local time. It only reads the picture it is given.
#pragma once

#include <string>

#include "runner/types.h"

namespace retrace::observers {

// Writes the 320x240 picture as retrace-YYYYMMDD-HHMMSS.png, or, where a file has that name
// (a picture saved earlier in the same second), as the first of retrace-YYYYMMDD-HHMMSS-2.png,
// -3.png and on that is free: it never replaces a file. Returns the file's name, or an empty
// name with `error` set (one line naming the file and the reason).
std::string save_screenshot(const Pixel* picture, std::string& error);

} // namespace retrace::observers
