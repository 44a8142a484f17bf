#include "frontends/headless.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

#include "frontends/png_writer.h"
#include "frontends/session.h"
#include "pc/machine.h"
#include "runner/show.h"

namespace retrace::frontends {

namespace {

// Prepares an output folder; false with a message when it cannot be used.
bool prepare_folder(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir)) {
        std::cerr << "retrace: cannot create folder " << dir << (ec ? ": " + ec.message() : "") << "\n";
        return false;
    }
    return true;
}

struct FailedOutput {};

} // namespace

int run_headless(const RunOptions& options) {
    if (!options.frames_dir.empty() && !prepare_folder(options.frames_dir)) return 1;

    auto machine = std::make_unique<Host>(options.machine);
    auto show = std::make_unique<Show>(*machine);
    std::vector<Pixel> picture(page_pixels);
    const uint64_t stop_clock =
        options.seconds > 0 ? static_cast<uint64_t>(options.seconds * pc::timer_clock_hz) : 0;
    std::string error;

    machine->on_retrace = [&](Host& m) {
        if (!options.frames_dir.empty()) {
            pc::vga_scanout(m.vga, picture.data());
            char name[32];
            std::snprintf(name, sizeof name, "frame_%06llu.png",
                          static_cast<unsigned long long>(m.retraces_done));
            const std::string path = (std::filesystem::path(options.frames_dir) / name).string();
            if (!write_png(path, picture.data(), page_width, page_height, page_width, error)) {
                throw FailedOutput{};
            }
        }
        if (stop_clock && m.now >= stop_clock) throw StopRequested{};
    };

    try {
        return run_program(*show, options);
    } catch (const FailedOutput&) {
        std::cerr << "retrace: " << error << "\n";
        return 1;
    }
}

} // namespace retrace::frontends
