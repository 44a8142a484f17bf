#include "app/options.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace retrace::app {

namespace {

bool starts_with_card_setting(const std::string& entry) { return entry.rfind("ULTRASND=", 0) == 0; }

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
    // ---

    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << cli.help();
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
    return true;
}

} // namespace retrace::app
