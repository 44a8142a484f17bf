// retrace: parses the command line, picks a front end and returns the show's exit code.
#include <cstdlib>
#include <iostream>

#include "app/export_assets.h"
#include "app/module_file.h"
#include "app/options.h"
#include "frontends/headless.h"
#include "frontends/output_file.h"
#include "frontends/video_export.h"
#if RETRACE_HAVE_SDL
#include "frontends/sdl/sdl_frontend.h"
#endif

namespace {

[[maybe_unused]] bool display_available() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* driver = std::getenv("SDL_VIDEODRIVER"); // a driver asked for by name is tried
    return (x && *x) || (wayland && *wayland) || (driver && *driver);
}

} // namespace

int main(int argc, char** argv) {
    using namespace retrace;
    app::CommandLine command;
    int exit_code = 0;
    if (!app::parse_command_line(argc, argv, command, exit_code)) return exit_code;
    const frontends::RunOptions& run = command.run;
    if (const std::string twice = frontends::same_output_twice(
            {{"--frames", run.frames_dir}, {"--wav", run.wav_path}, {"--log-frames", run.log_frames_path},
             {"--trace-music", run.trace_music_path}, {"--render", run.video_path}});
        !twice.empty()) {
        std::cerr << "retrace: " << twice << " (see retrace --help)\n";
        return 2;
    }
    if (!command.module_path.empty()) {
        std::string error;
        if (!app::read_module_file(command.module_path, command.run.module, error)) {
            std::cerr << "retrace: " << error << "\n";
            return 1;
        }
    }

    if (!command.export_assets_dir.empty()) {
        return app::export_assets(command.export_assets_dir, command.run.machine);
    }
    if (command.frontend == app::Frontend::window) {
#if RETRACE_HAVE_SDL
        if (display_available()) {
            const int code = frontends::run_sdl(command.run);
            if (code != frontends::sdl_no_display) return code;
        }
#endif
        // No display: the show goes into a video, or into frames and a WAV without ffmpeg.
        if (!frontends::find_ffmpeg().empty()) {
            command.run.video_path = "retrace.mp4";
            std::cout << "retrace: no display found; rendering the show into retrace.mp4\n";
        } else {
            if (command.run.frames_dir.empty()) command.run.frames_dir = "retrace-frames";
            if (command.run.wav_path.empty()) command.run.wav_path = "retrace.wav";
            std::cout << "retrace: no display found and no ffmpeg; rendering the show as PNG frames into "
                      << command.run.frames_dir << "/ and its sound into " << command.run.wav_path << "\n";
        }
        std::cout.flush();
    }
    return frontends::run_headless(command.run);
}
