#include "app/options.h"

#include <CLI/CLI.hpp>

#include <iostream>

#include "app/version.h"
#include "frontends/video_export.h"

namespace retrace::app {

namespace {

bool starts_with_card_setting(const std::string& entry) { return entry.rfind("ULTRASND=", 0) == 0; }

// --- export and seeking options -------------------------------------------------------------

// "S7", "s7" or "7" -> 7; 0 when it names no scene.
int parse_scene(const std::string& text) {
    std::string digits = text;
    if (!digits.empty() && (digits[0] == 'S' || digits[0] == 's')) digits.erase(0, 1);
    if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    const int n = std::stoi(digits);
    return n >= 1 && n <= 13 ? n : 0;
}

// "1280x960" -> width and height, each 2 to 7680; false when it is not that.
bool parse_size(const std::string& text, uint32_t& width, uint32_t& height) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos || x == 0 || x + 1 >= text.size() || x > 5 || text.size() - x - 1 > 5) return false;
    const std::string w = text.substr(0, x), h = text.substr(x + 1);
    if (w.find_first_not_of("0123456789") != std::string::npos || h.find_first_not_of("0123456789") != std::string::npos) return false;
    width = static_cast<uint32_t>(std::stoul(w));
    height = static_cast<uint32_t>(std::stoul(h));
    return width >= 2 && height >= 2 && width <= 7680 && height <= 7680;
}

struct ExportOptions {
    CLI::Option* render = nullptr;
    std::string size = "1280x960";
    std::string from;
};

void add_export_options(CLI::App& cli, frontends::RunOptions& run, ExportOptions& e) {
    e.render = cli.add_option("--render", run.video_path,
                              "Render the show headless into a video through ffmpeg (.mp4, .mkv or .webm by the name)")
                   ->type_name("FILE");
    cli.add_option("--size", e.size,
                   "--render: the picture's size, scaled with nearest neighbour; integer multiples of 320x240 "
                   "(640x480, 960x720, 1280x960, 1600x1200) keep every pixel square")
        ->type_name("WxH")
        ->capture_default_str()
        ->needs(e.render)
        ->check([](const std::string& v) {
            uint32_t w = 0, h = 0;
            return parse_size(v, w, h) ? std::string{} : "expected WIDTHxHEIGHT (2 to 7680 each), got '" + v + "'";
        });
    cli.add_flag("--lossless", run.lossless, "--render: lossless RGB picture (libx264rgb) and FLAC sound; needs a .mkv name")
        ->needs(e.render);
    cli.add_option("--from", e.from,
                   "Start at scene S1 to S13: the show runs unseen at full speed until it starts (--seconds counts from there)")
        ->type_name("SCENE")
        ->check([](const std::string& v) { return parse_scene(v) ? std::string{} : "expected a scene S1 to S13, got '" + v + "'"; });
    cli.add_flag("--quiet", run.quiet, "--render: no progress bar or summary, only errors");
}

// After parsing: the values in RunOptions; false with a message for a bad combination.
bool apply_export_options(const ExportOptions& e, frontends::RunOptions& run, std::string& error) {
    parse_size(e.size, run.video_width, run.video_height);
    run.from_scene = e.from.empty() ? 0 : parse_scene(e.from);
    if (run.from_scene && run.mode == frontends::RunMode::soundtrack) {
        error = "--from needs the scenes; it cannot go with --soundtrack";
        return false;
    }
    if (!run.video_path.empty() && run.loop) {
        error = "--render needs a show that ends; it cannot go with --loop";
        return false;
    }
    if (!run.video_path.empty()) {
        frontends::VideoContainer container{};
        frontends::VideoSettings settings{run.video_path, run.video_width, run.video_height, run.machine.retrace_hz,
                                          run.lossless};
        if (!frontends::video_container(settings, container, error)) return false;
    }
    return true;
}

// ----------------------------------------------------------------------------------------------

} // namespace

bool parse_command_line(int argc, char** argv, CommandLine& out, int& exit_code) {
    CLI::App cli{"retrace: a real-time show of thirteen scenes over tracker music, played on a "
                 "virtual PC of its own.\nWith no options it plays in a window with sound.",
                 "retrace"};
    cli.get_formatter()->column_width(34);
    frontends::RunOptions& run = out.run;

    bool headless = false;
    cli.add_flag("--headless", headless, "Run without a window, in virtual time (reproducible to the byte)");
    cli.add_option("--frames", run.frames_dir, "Headless: write every retrace's picture as a PNG into DIR")
        ->type_name("DIR");
    cli.add_option("--wav", run.wav_path, "Headless: write the sound as 16-bit stereo 48 kHz WAV")
        ->type_name("FILE");
    cli.add_option("--fps", out.fps, "Display refresh rate in Hz (50 to 240)")
        ->check(CLI::Range(50u, 240u))
        ->capture_default_str();
    cli.add_option("--seconds", run.seconds, "Stop after S seconds of show time (exit code 0)")
        ->type_name("S")
        ->check(CLI::PositiveNumber);
    cli.add_option("--video-card", out.video_card,
                   "Display BIOS mode list: lfb, banked, vga640, banked480, lfb480, banked640, rgb555 or none")
        ->check(CLI::IsMember({"lfb", "banked", "vga640", "banked480", "lfb480", "banked640", "rgb555", "none"}))
        ->capture_default_str();
    cli.add_option("--memory-kib", out.memory_kib, "Memory the program may allocate, in KiB")
        ->check(CLI::Range(0u, 4u * 1024 * 1024))
        ->capture_default_str();
    cli.add_option("--env", out.environment,
                   "A NAME=VALUE string of the program's environment (repeatable, in order)")
        ->type_name("NAME=VALUE")
        ->check([](const std::string& v) {
            return v.find('=') == std::string::npos || v.front() == '=' ? "expected NAME=VALUE, got '" + v + "'" : std::string{};
        });
    cli.add_flag("--keystroke-waiting", run.machine.keystroke_waiting,
                 "A key was typed before the show started (it waits in the keyboard buffer)");
    cli.add_flag("--silent", out.silent, "No sound card: the show runs silent, paced by the timer");
    cli.add_flag("--uncapped", run.uncapped,
                 "Literal frame pacing: at least one tick per frame, as on a very fast machine of the time");
    bool soundtrack = false;
    cli.add_flag("--soundtrack", soundtrack, "Play only the music, without any scene");
    cli.add_option("--log-frames", run.log_frames_path, "Write a CSV line per presented frame to FILE")
        ->type_name("FILE");
    cli.add_option("--trace-music", run.trace_music_path,
                   "Write a CSV line per music player tick and channel to FILE")
        ->type_name("FILE");
    cli.add_option("--export-assets", out.export_assets_dir,
                   "Write the generated textures and tables (raw, PNG, manifest.json) into DIR and exit")
        ->type_name("DIR");
    // --- outside input ---
    cli.add_option("--module", out.module_path,
                   "Play this module instead of the embedded one (the show's own format or XM); checked first")
        ->type_name("FILE");
    cli.add_flag("--loop", run.loop, "Start the show again after its finale, until ESC (not with --soundtrack)");
    // ---
    ExportOptions export_options;
    add_export_options(cli, run, export_options);
    const std::string revision_note =
        *revision() ? std::string(" (git ") + revision() + ")" : std::string();
    cli.set_version_flag("--version", std::string("retrace ") + version() + revision_note,
                         "Print the version (and the git revision it was built from) and exit");

    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << cli.help();
        exit_code = 0;
        return false;
    } catch (const CLI::CallForVersion& e) {
        std::cout << e.what() << "\n";
        exit_code = 0;
        return false;
    } catch (const CLI::ParseError& e) {
        std::string message = e.what();
        std::cerr << "retrace: " << message << " (see retrace --help)\n";
        exit_code = 2;
        return false;
    }

    out.frontend = headless ? Frontend::headless : Frontend::window;
    run.mode = soundtrack ? frontends::RunMode::soundtrack : frontends::RunMode::show;
    run.machine.memory_limit_bytes = out.memory_kib * 1024u;
    run.machine.retrace_hz = out.fps;
    pc::parse_video_card(out.video_card, run.machine.video_card);
    run.machine.environment = out.environment;
    bool has_card_setting = false;
    for (const std::string& e : out.environment) has_card_setting |= starts_with_card_setting(e);
    if (!out.silent && !has_card_setting) run.machine.environment.push_back(default_card_setting);
    if (out.silent) {
        std::erase_if(run.machine.environment, starts_with_card_setting);
    }
    if (std::string error; !apply_export_options(export_options, run, error)) {
        std::cerr << "retrace: " << error << " (see retrace --help)\n";
        exit_code = 2;
        return false;
    }
    if (!run.video_path.empty()) out.frontend = Frontend::headless;
    return true;
}

} // namespace retrace::app
