// retrace: parses the command line, picks a front end and returns the show's exit code.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/scene_list.h"
#include "frontends/files/output_file.h"
#include "frontends/files/video_export.h"
#include "frontends/headless/headless.h"
#include "frontends/observers/asset_export.h"
#include "module_tools/module_file.h"
#if RETRACE_HAVE_SDL
#include "frontends/sdl/sdl_frontend.h"
#endif

namespace {

// The display the environment names, as "DISPLAY=:0" (and the others, joined); empty on a
// machine with no display at all. A driver asked for by name (SDL_VIDEODRIVER) counts too.
[[maybe_unused]] std::string named_display() {
    std::string named;
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') continue;
        named += (named.empty() ? "" : " and ") + std::string(variable) + "=" + value;
    }
    return named;
}

// The automatic render never replaces a file: "retrace.mp4", else "retrace-2.mp4" and on.
// Each name is built from the stem and the number; all of `suffixes` must be free.
std::string free_suffix(const std::vector<std::string>& stems_and_extensions) {
    for (int n = 1;; ++n) {
        // Not "-" + to_string(n): GCC 12 at -O3 sees a false overlap in that.
        const std::string suffix =
            n == 1 ? std::string{} : std::string("-").append(std::to_string(n));
        bool free = true;
        for (size_t i = 0; i + 1 < stems_and_extensions.size(); i += 2) {
            std::error_code ec;
            free &= !std::filesystem::exists(
                        stems_and_extensions[i] + suffix + stems_and_extensions[i + 1], ec) &&
                    !ec;
        }
        if (free) return suffix;
    }
}

} // namespace

int main(int argc, char** argv) {
    using namespace retrace;
    app::CommandLine command;
    int exit_code = 0;
    if (!app::parse_command_line(argc, argv, command, exit_code)) return exit_code;
    const frontends::RunOptions& run = command.run;
    const std::vector<frontends::NamedOutput> outputs = {{"--frames", run.frames_dir},
                                                         {"--wav", run.wav_path},
                                                         {"--log-frames", run.log_frames_path},
                                                         {"--trace-music", run.trace_music_path},
                                                         {"--render", run.video_path}};
    const frontends::NamedOutput module = {"--module", command.module_path};
    for (const std::string& refused : {frontends::same_output_twice(outputs),
                                       frontends::output_among_frames(run.frames_dir, outputs),
                                       frontends::output_over_input(module, outputs),
                                       frontends::output_among_frames(run.frames_dir, {module})}) {
        if (refused.empty()) continue;
        std::cerr << "retrace: " << refused << " (see retrace --help)\n";
        return 2;
    }
    if (!command.module_path.empty()) {
        std::string error;
        if (!frontends::read_module_file(command.module_path, command.run.module, error)) {
            std::cerr << "retrace: " << error << "\n";
            return 1;
        }
    }

    if (!command.export_assets_dir.empty()) {
        return observers::export_assets(command.export_assets_dir, command.run.machine,
                                        command.run.quiet);
    }
    if (command.list_scenes) return app::list_scenes(command);
    if (std::string error; !app::from_time_within_show(command, error)) {
        std::cerr << "retrace: " << error << "\n";
        return 2;
    }
    if (command.frontend == app::Frontend::window) {
#if RETRACE_HAVE_SDL
        // A display that is named but cannot be opened is said, not rendered around: the
        // user asked for a window there.
        if (const std::string display = named_display(); !display.empty()) {
            std::string why;
            const int code = frontends::run_sdl(command.run, &why);
            if (code != frontends::sdl_no_display) return code;
            std::cerr << "retrace: cannot open the display " << display
                      << (why.empty() ? "" : " (" + why + ")")
                      << "; --headless or --render FILE runs without one\n";
            return 1;
        }
#endif
        // No display at all: the show goes into a video, or into frames and a WAV without
        // ffmpeg, under names that are free in the current folder. Said on standard error,
        // with the render's progress. A show that starts again after its finale would never
        // end them (as --render --loop is refused).
        if (command.run.loop) {
            std::cerr << "retrace: no display found; --loop needs the window, and the render "
                         "made without one needs a show that ends (see retrace --help)\n";
            return 2;
        }
        std::string said, suffix;
        if (!frontends::find_ffmpeg().empty()) {
            suffix = free_suffix({"retrace", ".mp4"});
            command.run.video_path = "retrace" + suffix + ".mp4";
            said = "retrace: no display found; rendering the show into " + command.run.video_path;
        } else {
            suffix = free_suffix({"retrace-frames", "", "retrace", ".wav"});
            command.run.frames_dir = "retrace-frames" + suffix;
            command.run.wav_path = "retrace" + suffix + ".wav";
            said =
                "retrace: no display found and no ffmpeg; rendering the show as PNG frames into " +
                command.run.frames_dir + "/ and its sound into " + command.run.wav_path;
        }
        if (!suffix.empty()) said += " (the usual name is taken)";
        if (!command.run.quiet) std::cerr << said << "\n";
    }
    return frontends::run_headless(command.run);
}
