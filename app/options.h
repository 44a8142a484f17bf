// The command line: parsing it into what a front end runs.
#pragma once

#include <string>
#include <vector>

#include "frontends/run_options.h"

namespace retrace::app {

enum class Frontend { window, headless };

struct CommandLine {
    frontends::RunOptions run;
    Frontend frontend = Frontend::window;
    bool silent = false;
    uint32_t memory_kib = 16384;
    uint32_t fps = 60;
    std::string video_card = "lfb";
    std::vector<std::string> environment;
    std::string export_assets_dir;
    std::string module_path; // --module: read and checked by main before the show starts
};

// The default sound card setting, so the show plays with music unless told otherwise.
inline constexpr const char* default_card_setting = "ULTRASND=240,3,3,7,7";

// Parses argv. On --help prints the help and sets exit_code 0; on a bad option or value
// prints one line naming it and sets exit_code 2. Returns true when the program should run.
bool parse_command_line(int argc, char** argv, CommandLine& out, int& exit_code);

} // namespace retrace::app
