/*
 * Saves a picture as a PNG named after the local time, leaving the file and its errors to
 * write_png.
 */
#include "frontends/observers/screenshot.h"

#include <ctime>

#include "frontends/png_writer.h"

namespace retrace::observers {

std::string save_screenshot(const Pixel* picture, std::string& error) {
    char name[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(name, sizeof name, "retrace-%Y%m%d-%H%M%S.png", std::localtime(&now));
    // The second page_width is the stride: rows follow without padding.
    if (!frontends::write_png(name, picture, page_width, page_height, page_width, error)) return {};
    return name;
}

} // namespace retrace::observers
