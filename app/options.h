// The command line: parsing it into what a front end runs.
#pragma once

#include <string>
#include <vector>

#include "frontends/session/run_options.h"
#include "pc/machine.h"

namespace retrace::app {

enum class Frontend { window, headless };

struct CommandLine {
    frontends::RunOptions run;
    Frontend frontend = Frontend::window;
    bool silent = false;
    uint32_t memory_kib = pc::standard_memory_bytes / 1024;
    uint32_t fps = pc::MachineConfig{}.retrace_hz;
    std::string video_card = "lfb";
    std::vector<std::string> environment;
    std::string export_assets_dir;
    std::string module_path; // --module: read and checked by main before the show starts
    std::string from;        // --from as given, for main's messages
    bool list_scenes = false;
};

// Parses argv. On --help prints the help and sets exit_code 0; on a bad option or value
// prints one line naming it and sets exit_code 2. Returns true when the program should run.
bool parse_command_line(int argc, char** argv, CommandLine& out, int& exit_code);

} // namespace retrace::app
