#include "frontends/observers/screenshot.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "frontends/files/png_writer.h"

namespace retrace::observers {

std::string save_screenshot(const Pixel* picture, std::string& error) {
    char stamp[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, "retrace-%Y%m%d-%H%M%S", std::localtime(&now));
    // Never over a picture already there (F12 pressed again within the second): the first
    // free name of STAMP.png, STAMP-2.png, STAMP-3.png and on. A name that cannot be looked
    // at is tried, and the write says why it fails.
    std::string name;
    for (int n = 1;; ++n) {
        name = stamp;
        if (n > 1) name.append("-").append(std::to_string(n));
        name.append(".png");
        std::error_code ec;
        if (!std::filesystem::exists(name, ec) || ec) break;
    }
    if (!frontends::write_png(name, picture, page_width, page_height, page_width, error)) return {};
    return name;
}

} // namespace retrace::observers
