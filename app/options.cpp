/*
 * Turns the command line into a filled CommandLine, or into printed words and an exit code.
 * parse_command_line registers the options with CLI11, which writes plain values straight into the
 * caller's CommandLine and its RunOptions, while values that need a closer look wait as text in
 * TextOptions. After the parse, apply_options converts that text and refuses bad values and
 * combinations, stopping at the first. What is left is derived last: the memory limit, refresh
 * rate, video card and environment of the virtual PC, and the headless front end for a render. The
 * order matters, since the later steps read the refresh rate, the mode and the paths that earlier
 * ones have set.
 */
#include "app/options.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdlib>
#include <iostream>

#include "app/version.h"
#include "frontends/files/video_export.h"
#include "frontends/session/seeker.h"
#include "pc/machine.h"

namespace retrace::app {

namespace {

// What --from names: a scene ("S7", "s7") or a show time ("45.2" seconds, "1:05" or "1:05.5"
// minutes and seconds). A bare number is a time: a scene is always written with its S.
struct FromPoint {
    // 0 is free to stand for a time because parse_from refuses S0.
    int scene = 0;      // 1..13, or 0 for a time
    // Counted from the start of the show with the minutes already folded in; it means nothing when
    // scene is set.
    double seconds = 0; // the time
};

// Accepts only digits with at most one point, so signs, exponents, spaces and "inf", which strtod
// would take, are refused before strtod sees the text.
bool is_decimal(const std::string& text) {
    const size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    // True for an empty string as well, which is why the return below tests for emptiness
    // separately.
    auto digits = [](const std::string& t) {
        return t.find_first_not_of("0123456789") == std::string::npos;
    };
    // ".5" passes, while "45.", "." and "" do not; "1.2.3" fails because its fraction "2.3" still
    // holds a point. Nine digits before the point keep a time below a billion seconds.
    return digits(whole) && digits(fraction) && (!whole.empty() || !fraction.empty()) &&
           whole.size() <= 9 && (point == std::string::npos || !fraction.empty());
}

// Tells a scene from a time by the first letter, then fills both fields of `out` so that one of
// them is 0. On failure `out` is left as it was and `error` holds the whole message, option name
// included.
bool parse_from(const std::string& text, FromPoint& out, std::string& error) {
    const std::string named = "--from: ";
    if (!text.empty() && (text[0] == 'S' || text[0] == 's')) {
        const std::string digits = text.substr(1);
        // Two digits at most, so std::stoi below can neither throw nor overflow. A leading zero is
        // fine: "S07" is scene 7, but "S007" is refused here.
        if (digits.empty() || digits.size() > 2 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            error = named + "expected a scene S1 to S13, got '" + text + "'";
            return false;
        }
        const int n = std::stoi(digits);
        if (n < 1 || n > 13) {
            error = named + "there is no scene " + text + "; the scenes are S1 to S13";
            return false;
        }
        out = {n, 0};
        return true;
    }
    // Caught before the general check only to get a clearer message; "1:-5" goes on and is refused
    // by is_decimal.
    if (!text.empty() && text[0] == '-') {
        error = named + "a time cannot be negative, got '" + text + "'";
        return false;
    }
    // The first colon splits the text, so "1:2:3" leaves "2:3" as the seconds and fails. Without a
    // colon the whole text is seconds.
    const size_t colon = text.find(':');
    const std::string minutes = colon == std::string::npos ? "" : text.substr(0, colon);
    const std::string seconds = colon == std::string::npos ? text : text.substr(colon + 1);
    // Six digits bound the minutes at 999999, about 60 million seconds, and keep std::stod within
    // plain digits. ":30" is refused for its empty minutes.
    const bool minutes_ok = colon == std::string::npos ||
                            (!minutes.empty() && minutes.size() <= 6 &&
                             minutes.find_first_not_of("0123456789") == std::string::npos);
    if (!minutes_ok || !is_decimal(seconds)) {
        error = named +
                "expected a time (45.2 seconds, 1:05 minutes and seconds) or a scene S1 "
                "to S13, got '" +
                text + "'";
        return false;
    }
    const double in_minute = std::strtod(seconds.c_str(), nullptr);
    // The limit holds only beside minutes: "90" is a valid 90 seconds, while "1:75" is refused
    // rather than read as 2:15.
    if (colon != std::string::npos && in_minute >= 60) {
        error = named + "the seconds after the minutes must be below 60, got '" + text + "'";
        return false;
    }
    // "1:05.5" gives 60 * 1 + 5.5 = 65.5 seconds and scene 0.
    out = {0, (colon == std::string::npos ? 0 : 60.0 * std::stod(minutes)) + in_minute};
    return true;
}

// "1280x960" -> width and height, each 2 to 7680; false when it is not that.
bool parse_size(const std::string& text, uint32_t& width, uint32_t& height) {
    // The position of the x is also the number of digits in the width. For "1280x960" it is 4, and
    // 8 - 4 - 1 = 3 digits are left for the height. Five digits a side are enough for 7680 and
    // keep std::stoul from overflowing.
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos || x == 0 || x + 1 >= text.size() || x > 5 ||
        text.size() - x - 1 > 5)
        return false;
    const std::string w = text.substr(0, x), h = text.substr(x + 1);
    if (w.find_first_not_of("0123456789") != std::string::npos ||
        h.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // Both are written before the range is looked at, so a caller must not use them after a false.
    width = static_cast<uint32_t>(std::stoul(w));
    height = static_cast<uint32_t>(std::stoul(h));
    return width >= 2 && height >= 2 && width <= 7680 && height <= 7680;
}

// The numbers are taken as text and converted here, so that a bad one gets a message in
// words rather than the parser's range of doubles.
bool parse_whole_number(const std::string& option, const std::string& text, uint32_t low,
                        uint32_t high, const char* unit, uint32_t& out, std::string& error) {
    // Ten digits hold every 32-bit value and fit easily in the 64 bits that std::stoull returns,
    // so it cannot throw. A sign, a point or a space is refused as not a whole number.
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        error = option + ": expected a whole number of " + unit + ", got '" + text + "'";
        return false;
    }
    // Compared in 64 bits before the cast below: 4294967356 would shrink to 60 in 32 bits and pass
    // as a refresh rate.
    const unsigned long long value = std::stoull(text);
    if (value < low || value > high) {
        error = option + ": must be " + std::to_string(low) + " to " + std::to_string(high) + " " +
                unit + ", got " + text;
        return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

// The parser's words for an option given twice or without its value, said as this program
// says its other refusals; its other messages stand as they are.
std::string parse_error_words(const std::string& message) {
    // "--name: <rest>", the name in lower case, digits and dashes (no <regex>: optimised,
    // GCC 12 warns inside it, and warnings are errors here).
    const size_t colon = message.find(": ");
    // A colon before position 3 would leave no name after the two dashes. Anything not shaped like
    // an option's message goes back unchanged.
    if (colon == std::string::npos || colon < 3 || message.compare(0, 2, "--") != 0) return message;
    const std::string option = message.substr(0, colon);
    for (const char c : option.substr(2))
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return message;
    const std::string rest = message.substr(colon + 2);
    const std::string twice = "At Most 1 required but received ";
    // "--fps: At Most 1 required but received 2" becomes "--fps: given 2 times; it takes one
    // value". If the tail is not a plain count, the message is returned untouched.
    if (rest.starts_with(twice)) {
        const std::string count = rest.substr(twice.size());
        if (!count.empty() && count.find_first_not_of("0123456789") == std::string::npos)
            return option + ": given " + count + " times; it takes one value";
        return message;
    }
    // "--wav: 1 required FILE missing" becomes "--wav: the value is missing (expected FILE)". The
    // length test matters because the two patterns can share a space: "1 required missing" matches
    // both with 18 characters against 11 + 8, and the subtraction below would wrap around.
    const std::string required = "1 required ", missing = " missing";
    if (rest.starts_with(required) && rest.ends_with(missing) &&
        rest.size() > required.size() + missing.size()) {
        const std::string what =
            rest.substr(required.size(), rest.size() - required.size() - missing.size());
        return option + ": the value is missing (expected " + what + ")";
    }
    return message;
}

// Above a billion seconds (32 years) the clock count would leave 64 bits' comfortable range.
constexpr double most_seconds = 1e9;

// Looser in form than the times of --from: strtod reads "2.5" and also "1e3". `out` is written
// only on success.
bool parse_seconds(const std::string& text, double& out, std::string& error) {
    char* end = nullptr;
    const double value = text.empty() ? 0 : std::strtod(text.c_str(), &end);
    // The order counts: for an empty text `end` is still null, and the first test keeps it from
    // being read. A rest such as the "s" of "2s" is found through `end`. isfinite is needed for
    // NaN, which would slip past both comparisons.
    if (text.empty() || *end != '\0' || !std::isfinite(value) || value <= 0 ||
        value > most_seconds) {
        error = "--seconds: must be a number of seconds above 0 (at most 1e9), got '" + text + "'";
        return false;
    }
    out = value;
    return true;
}

// Values kept as typed until apply_options converts them, with handles to the options whose
// presence matters as well as their value. The parser owns the options, so the pointers last as
// long as the CLI::App. The strings are bound to it by reference and must stay in place while it
// parses.
struct TextOptions {
    CLI::Option* render = nullptr;
    CLI::Option* size_option = nullptr;
    CLI::Option* lossless_option = nullptr;
    CLI::Option* from_option = nullptr;
    // The texts given here are the defaults, and they take the same path through the conversions
    // as typed ones. That is why --size is judged by its count: its text is never empty, even when
    // the user left it out.
    std::string size = "1280x960";
    std::string from;
    std::string fps = "60";
    std::string memory_kib = "16384";
    // Empty means that no limit was given; an empty value typed by the user is refused earlier, by
    // no_empty_value.
    std::string seconds;
    // Starts as the name of today's profile, so apply_machine looks a name up even when --machine
    // is not given.
    std::string machine = std::string(pc::today_profile().name);
};

// A value given empty (--wav "", --seconds=) is a bad value, never the option left out:
// each option that takes a value is looked at, so that one added later is looked at too.
bool no_empty_value(const CLI::App& cli, std::string& error) {
    for (const CLI::Option* option : cli.get_options()) {
        // Flags expect no value, and options that were not given have nothing to look at.
        if (option->get_expected_min() == 0 || option->count() == 0) continue;
        // A repeatable option such as --env can hold several values, and one empty one among them
        // is enough to refuse.
        for (const std::string& value : option->results()) {
            if (!value.empty()) continue;
            error = option->get_name() + ": the value is empty (expected " +
                    option->get_type_name() + ")";
            return false;
        }
    }
    return true;
}

// --export-assets and --list-scenes write or print what they are for and exit, so the
// options of a run do nothing beside them: each such pair is refused. The virtual PC's
// options shape what both of them measure, and go with them.
bool no_option_beside_an_exit(const CLI::App& cli, std::string& error) {
    struct Exit {
        const char* option;
        const char* does;
        std::vector<const char*> refused;
    };
    // These names must match the registered ones to the letter: CLI11's get_option throws for a
    // name it does not know. An option added to a run later has to be added here too if it means
    // nothing beside an exit.
    const std::vector<const char*> run_options = {"--frames",     "--wav",         "--render",
                                                  "--log-frames", "--trace-music", "--seconds",
                                                  "--from",       "--loop",        "--fullscreen"};
    std::vector<const char*> beside_export = run_options;
    // --uncapped and --module stay allowed with --list-scenes, while --soundtrack beside it gets
    // its own message in apply_options. Listing --list-scenes here is enough to refuse the pair of
    // exits, whichever comes first on the command line.
    beside_export.insert(beside_export.end(),
                         {"--uncapped", "--soundtrack", "--module", "--list-scenes"});
    const Exit exits[] = {
        {"--export-assets", "writes its folder and exits", beside_export},
        {"--list-scenes", "lists the scenes and exits", run_options},
    };
    for (const Exit& exit : exits) {
        if (cli.get_option(exit.option)->count() == 0) continue;
        for (const char* other : exit.refused) {
            if (cli.get_option(other)->count() == 0) continue;
            error = std::string(exit.option) + " " + exit.does + "; it cannot go with " + other;
            return false;
        }
    }
    return true;
}

// --machine: the PC of the period whose time the drawing takes; "list" lists them.
constexpr const char* machine_list_word = "list";

// No check is attached, so the parser takes any name: "list" is answered in parse_command_line,
// and other names are looked up by apply_machine.
void add_machine_option(CLI::App& cli, TextOptions& text, const std::string& group) {
    cli.add_option("--machine", text.machine,
                   "The PC the show runs as, its drawing taking that PC's time: " +
                       pc::machine_profile_names() + " (today, the default, takes none); " +
                       machine_list_word + " describes them")
        ->type_name("NAME")
        ->group(group);
}

// Only the pointer is stored in the run's machine, so the profile must live as long as the run
// uses it.
bool apply_machine(const TextOptions& t, frontends::RunOptions& run, std::string& error) {
    const pc::MachineProfile* profile = pc::find_machine_profile(t.machine);
    if (profile == nullptr) {
        error = "--machine: expected " + pc::machine_profile_names() + " or " + machine_list_word +
                ", got '" + t.machine + "'";
        return false;
    }
    run.machine.profile = profile;
    return true;
}

// After parsing: the values in RunOptions; false with a message for a bad value or
// combination.
bool apply_options(const CLI::App& cli, const TextOptions& t, bool headless, CommandLine& out,
                   std::string& error) {
    // Reads values the parser has already put into `out`, and the mode, which the caller must set
    // first. On a false return `out` may be partly converted and is not fit to run.
    frontends::RunOptions& run = out.run;
    // Has to come first: further down an empty --seconds or --render would look the same as one
    // that was left out.
    if (!no_empty_value(cli, error) || !no_option_beside_an_exit(cli, error)) return false;
    // Converted early because the starting retrace and the video settings below are worked out
    // from this rate.
    if (!parse_whole_number("--fps", t.fps, 50, 240, "Hz", out.fps, error)) return false;
    if (!parse_whole_number("--memory-kib", t.memory_kib, 0, 4u * 1024 * 1024, "KiB",
                            out.memory_kib, error))
        return false;
    if (!t.seconds.empty() && !parse_seconds(t.seconds, run.seconds, error)) return false;
    if (!apply_machine(t, run, error)) return false;
    const bool render = !run.video_path.empty();
    // Goes by whether the option was given, since the size has a default that would otherwise look
    // like a request.
    for (const CLI::Option* needs_render : {t.size_option, t.lossless_option}) {
        if (needs_render->count() > 0 && !render) {
            error = needs_render->get_name() + " goes with --render";
            return false;
        }
    }
    // The window has no file for these: its pictures and its sound go to the screen and the
    // sound device.
    if (!headless && !render) {
        // A render passes by these two refusals even without --headless, because
        // parse_command_line sends it to the headless front end.
        if (!run.frames_dir.empty()) {
            error = "--frames needs --headless (the window writes no PNG frames)";
            return false;
        }
        if (!run.wav_path.empty()) {
            error = "--wav needs --headless (the window plays its sound on the sound device)";
            return false;
        }
    }
    if (run.fullscreen && (headless || render)) {
        error = "--fullscreen needs the window; it cannot go with --headless or --render";
        return false;
    }
    // The result can be ignored: the parser's check has accepted a typed size, an empty one was
    // refused above, and the default 1280x960 is valid.
    parse_size(t.size, run.video_width, run.video_height);
    if (t.from_option->count() > 0) {
        FromPoint from;
        if (!parse_from(t.from, from, error)) return false;
        // The text is kept as typed beside the converted point.
        out.from = t.from;
        run.from_scene = from.scene;
        // For a scene the retrace stays 0 and from_scene carries the start; for a time it is the
        // other way round. "S7" gives scene 7 and retrace 0, while "1:05" gives scene 0 and the
        // retrace of 65 seconds at this refresh rate.
        run.from_retrace = from.scene ? 0 : frontends::retrace_of_seconds(from.seconds, out.fps);
        if (run.mode == frontends::RunMode::soundtrack) {
            error = "--from needs the scenes; it cannot go with --soundtrack";
            return false;
        }
    }
    if (out.list_scenes && run.mode == frontends::RunMode::soundtrack) {
        error = "--list-scenes lists the scenes; it cannot go with --soundtrack";
        return false;
    }
    if (render && run.loop) {
        error = "--render needs a show that ends; it cannot go with --loop";
        return false;
    }
    if (render) {
        // Called here for its verdict and its message only, so that unsuitable settings are
        // refused while the options are still being read; the container it finds is not kept.
        frontends::VideoContainer container{};
        frontends::VideoSettings settings{run.video_path, run.video_width, run.video_height,
                                          out.fps, run.lossless};
        if (!frontends::video_container(settings, container, error)) return false;
    }
    return true;
}

// The help as a page: each option with its value's name only, the description wrapped
// under 80 columns beside it, one blank line between the groups.
class PageFormatter : public CLI::Formatter {
  public:
    // Counted in characters: descriptions start after column 24 and lines end by 79, which leaves
    // 55 for the text.
    static constexpr size_t name_width = 24, line_width = 79;
    PageFormatter() { column_width(name_width); }
    std::string make_group(std::string group, bool is_positional,
                           std::vector<const CLI::Option*> opts) const override {
        std::string out = group + ":\n";
        for (const CLI::Option* opt : opts) out += make_option(opt, is_positional);
        return out;
    }
    std::string make_usage(const CLI::App* app, std::string name) const override {
        return CLI::Formatter::make_usage(app, std::move(name)) + "\n";
    }
    // Flags expect no value, so nothing follows their names.
    std::string make_option_opts(const CLI::Option* opt) const override {
        return opt->get_expected_min() > 0 ? " " + opt->get_type_name() : std::string{};
    }
    // Lays out one option by hand: the name, then the description fed word by word to `put`, which
    // tracks the column and breaks the line before a word that would not fit.
    std::string make_option(const CLI::Option* opt, bool is_positional) const override {
        std::string name = "  " + make_option_name(opt, is_positional) + make_option_opts(opt);
        std::string out;
        size_t column = name.size();
        out += name;
        // Keeps at least two spaces between name and text: 22 characters still share the line, 23
        // put the description on the next. It also keeps the column below name_width, so the
        // unsigned subtraction in `put` cannot wrap.
        if (column + 2 > name_width) {
            out += "\n";
            column = 0;
        }
        std::string word;
        bool line_started = false;
        auto put = [&](const std::string& w) {
            // The 1 is the space before the word. At column 75 a word of 3 fits exactly, 75 + 1 +
            // 3 = 79, and one of 4 moves down. The first word on a line is placed whatever its
            // length, so an overlong one runs past the edge instead of being broken.
            if (line_started && column + 1 + w.size() > line_width) {
                out += "\n";
                column = 0;
                line_started = false;
            }
            // The first word is padded out to the description column, from the end of the name or
            // from an empty line; later words get a single space.
            if (!line_started) {
                out.append(name_width - column, ' ');
                column = name_width;
            } else {
                out += ' ';
                ++column;
            }
            out += w;
            column += w.size();
            line_started = true;
        };
        // The added space flushes the last word, which would otherwise be lost. Several spaces in
        // a row count as one, since an empty word is not put.
        for (char c : opt->get_description() + " ") {
            if (c == ' ') {
                if (!word.empty()) put(word);
                word.clear();
            } else {
                word += c;
            }
        }
        return out + "\n";
    }
};

// The end of the help page: the keys of the window, a few examples and the exit codes.
constexpr const char* help_footer = R"(Keys in the window:
  Esc                   ends the show (exit code 0), as closing the window and
                        Ctrl+C do; in full screen it first leaves full screen
  Space                 pause / play: the picture stays, the sound fades out
  . (period)            one retrace on, while paused (every press counts)
  Left, Right           5 seconds back / forward
  Down, Up              30 seconds back / forward
  Page Up               the start of the scene on show when more than 3 seconds
                        into it, else of the one before
  Page Down             the start of the next scene
  Home                  the start of the show
  +, -                  volume up / down by 2 dB (the keypad's too)
  M                     mute / sound again
  F, F11, Alt+Enter     window / full screen
  F12                   saves the picture as retrace-DATE-TIME.png here

The mouse: a click pauses / plays, a double click toggles full screen, the
wheel seeks 5 seconds.
After a key the window shows the scene, the time and the volume for 2 seconds.
A seek lands on the picture and sound a run from the start has there; past the
end it stops on the last picture, paused.

Examples:
  retrace --from S7                    # the window, from the seventh scene on
  retrace --from 1:05                  # the window, from 65 seconds on
  retrace --list-scenes --fps 50       # where the scenes start at 50 Hz
  retrace --machine 486dx2-66          # as on a 486 of the time, frames slow
  retrace --render show.mp4            # the whole show as a video
  retrace --render show.webm --size 640x480 --quiet
  retrace --headless --seconds 2 --frames out     # 120 PNGs of the title
  retrace --soundtrack --headless --wav music.wav # the song, once
  retrace --module my-song.xm          # your own music under the scenes

Exit codes: 0 the show ended (or Esc); 1 it could not run: a file that cannot
be read or written, too little memory, ffmpeg missing or failing; 2 a bad
option; 130 a render stopped by Ctrl+C (nothing is written).
)";

} // namespace

// Returns true when there is something to run, with `exit_code` untouched. False means the program
// should end with `exit_code`: 0 after the help, the version or the list of machines, 2 after a
// refusal. By then the words have been printed, and `out` may be half filled.
bool parse_command_line(int argc, char** argv, CommandLine& out, int& exit_code) {
    CLI::App cli{"retrace: a real-time show of thirteen scenes over tracker music, played on a\n"
                 "virtual PC of its own. With no options it plays in a window with sound.",
                 "retrace"};
    cli.formatter(std::make_shared<PageFormatter>());
    cli.get_formatter()->label("OPTIONS", "OPTION...");
    cli.footer(help_footer);
    // The parser writes through this reference, so options bound to `run` land directly in the
    // caller's CommandLine.
    frontends::RunOptions& run = out.run;
    TextOptions text;
    const std::string playing = "Playing", output = "Output", machine = "The virtual PC",
                      music = "The music", logs = "Logs and exports";
    cli.set_help_flag("-h,--help", "This page")->group(playing);

    // A local flag, because the front end is not settled by it alone: --render also leads to the
    // headless one.
    bool headless = false;
    cli.add_flag("--headless", headless,
                 "No window: virtual time only, the same to the byte on every run")
        ->group(playing);
    cli.add_option("--seconds", text.seconds, "Stop after S seconds of show time (exit code 0)")
        ->type_name("S")
        ->group(playing);
    text.from_option =
        cli.add_option(
               "--from", text.from,
               "Start at a show time (45.2 seconds, 1:05 minutes and seconds) or at scene S1 "
               "to S13: the show runs unseen at full speed to there (--seconds counts from "
               "there; --list-scenes gives the scenes' times)")
            ->type_name("TIME|SCENE")
            ->group(playing);
    cli.add_flag("--loop", run.loop,
                 "Start the show again after its finale, until Esc (not with --render)")
        ->group(playing);
    cli.add_flag("--fullscreen", run.fullscreen,
                 "Start the window in full screen (F, F11 or Alt+Enter switch back)")
        ->group(playing);
    cli.add_option("--fps", text.fps, "The display's refresh rate, 50 to 240 Hz (default 60)")
        ->type_name("N")
        ->group(playing);
    cli.add_flag("--uncapped", run.uncapped,
                 "Literal frame pacing, as on a very fast real PC of the time (the scenes race "
                 "their music)")
        ->group(playing);

    text.render =
        cli.add_option(
               "--render", run.video_path,
               "Render the show headless into a video through ffmpeg: .mp4, .mkv or .webm by "
               "the name (an existing FILE is replaced)")
            ->type_name("FILE")
            ->group(output);
    text.size_option =
        cli.add_option("--size", text.size,
                       "With --render: the picture's size (default 1280x960), nearest neighbour; "
                       "multiples of 320x240 keep every pixel square")
            ->type_name("WxH")
            ->group(output)
            ->check([](const std::string& v) {
                // Only the verdict counts here; apply_options parses the text again for its
                // numbers. An empty value is let through so that no_empty_value can refuse it in
                // the same words as for other options.
                uint32_t w = 0, h = 0;
                return v.empty() || parse_size(v, w, h)
                           ? std::string{}
                           : "expected WIDTHxHEIGHT (2 to 7680 each), got '" + v + "'";
            });
    text.lossless_option =
        cli.add_flag("--lossless", run.lossless,
                     "With --render into .mkv: lossless RGB picture and FLAC sound")
            ->group(output);
    cli.add_option("--frames", run.frames_dir,
                   "With --headless: a PNG of every retrace's picture in DIR")
        ->type_name("DIR")
        ->group(output);
    cli.add_option("--wav", run.wav_path, "With --headless: the sound as 16-bit stereo 48 kHz WAV")
        ->type_name("FILE")
        ->group(output);
    cli.add_flag("--quiet", run.quiet,
                 "Nothing on the terminal but errors (no start-up text, no progress bar)")
        ->group(output);

    cli.add_flag("--silent", out.silent, "No sound card: the show runs silent, paced by the timer")
        ->group(machine);
    cli.add_option("--video-card", out.video_card,
                   "The display BIOS's mode list: lfb (default), banked, vga640, banked480, "
                   "lfb480, banked640, "
                   "rgb555 or none")
        ->type_name("NAME")
        ->group(machine)
        ->check([](const std::string& v) {
            // The card found here is dropped, and the text is parsed again once the options have
            // been accepted. As with --size, an empty value is left to no_empty_value.
            pc::VideoCard card{};
            return v.empty() || pc::parse_video_card(v, card)
                       ? std::string{}
                       : "expected lfb, banked, vga640, banked480, "
                         "lfb480, banked640, rgb555 or none, got '" +
                             v + "'";
        });
    cli.add_option("--memory-kib", text.memory_kib,
                   "Memory the program may allocate, 0 to 4194304 KiB (default 16384)")
        ->type_name("N")
        ->group(machine);
    cli.add_option("--env", out.environment,
                   "A string of the program's environment (repeatable, in order)")
        ->type_name("NAME=VALUE")
        ->group(machine)
        ->check([](const std::string& v) {
            // The name may not be empty but the value may: "NAME=" passes, "=VALUE" and "NAME" do
            // not. A wholly empty string is left to no_empty_value.
            return !v.empty() && (v.find('=') == std::string::npos || v.front() == '=')
                       ? "expected NAME=VALUE, got '" + v + "'"
                       : std::string{};
        });
    add_machine_option(cli, text, machine);
    cli.add_flag(
           "--keystroke-waiting", run.machine.keystroke_waiting,
           "As if a key had been typed before the show started: it waits in the keyboard buffer")
        ->group(machine);

    bool soundtrack = false;
    cli.add_flag("--soundtrack", soundtrack,
                 "Only the music, no scenes: the song plays once, to where it loops back (with "
                 "--seconds, "
                 "that long)")
        ->group(music);
    cli.add_option(
           "--module", out.module_path,
           "Play this module instead of the embedded one (the show's own format or XM), checked "
           "before the show starts")
        ->type_name("FILE")
        ->group(music);

    cli.add_option("--log-frames", run.log_frames_path,
                   "A CSV line per presented frame (also in the window)")
        ->type_name("FILE")
        ->group(logs);
    cli.add_option("--trace-music", run.trace_music_path,
                   "A CSV line per music player tick and channel (also in the window)")
        ->type_name("FILE")
        ->group(logs);
    cli.add_flag("--list-scenes", out.list_scenes,
                 "Print the thirteen scenes with their start times, lengths and a few words on "
                 "each, and exit: the times of a headless run at this --fps (and with these "
                 "options), the ones --from takes")
        ->group(logs);
    cli.add_option(
           "--export-assets", out.export_assets_dir,
           "Write the generated textures and tables (raw, PNG, manifest.json) into DIR and exit")
        ->type_name("DIR")
        ->group(logs);
    // Without a revision the brackets are left out altogether.
    const std::string revision_note =
        *revision() ? std::string(" (git ") + revision() + ")" : std::string();
    cli.set_version_flag("--version", std::string("retrace ") + version() + revision_note,
                         "Print the version (and the git revision it was built from) and exit")
        ->group(playing);

    try {
        // The checks attached to the options run inside this call, and their refusals arrive as
        // ParseError below. In CLI11 the calls for help and version derive from ParseError too, so
        // their handlers must stand before its own, or --help would end as an error with exit code
        // 2.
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
        std::cerr << "retrace: " << parse_error_words(e.what()) << " (see retrace --help)\n";
        exit_code = 2;
        return false;
    }

    // Answered before apply_options, so that "list" is not looked up as a profile. Values
    // converted only there go unseen: "--machine list --fps 10" still prints the list and exits
    // with 0.
    if (text.machine == machine_list_word) {
        std::cout << "The PCs the show can run as (--machine NAME):\n"
                  << pc::machine_profile_list();
        exit_code = 0;
        return false;
    }
    out.frontend = headless ? Frontend::headless : Frontend::window;
    // Must be set before apply_options, which reads the mode to refuse --from and --list-scenes
    // beside --soundtrack.
    run.mode = soundtrack ? frontends::RunMode::soundtrack : frontends::RunMode::show;
    if (std::string error; !apply_options(cli, text, headless, out, error)) {
        std::cerr << "retrace: " << error << " (see retrace --help)\n";
        exit_code = 2;
        return false;
    }
    run.machine.memory_limit_bytes = uint64_t{out.memory_kib} * 1024; // 4 GiB does not fit 32 bits
    // The same rate that turned the time of --from into a retrace, so the two have to stay in
    // step.
    run.machine.retrace_hz = out.fps;
    // No test of the result is needed for a typed name, which the option's check has already
    // accepted.
    pc::parse_video_card(out.video_card, run.machine.video_card);
    // A copy, so the changes below leave out.environment as the user gave it.
    run.machine.environment = out.environment;
    bool has_card_setting = false;
    for (const std::string& e : out.environment) has_card_setting |= pc::is_card_setting(e);
    // The standard sound card setting is added only when the user has given none through --env, so
    // a setting of their own is not joined by a second one.
    if (!out.silent && !has_card_setting)
        run.machine.environment.push_back(pc::standard_card_setting);
    // Silence wins over --env: a card setting the user typed is taken out too, and the program
    // finds none in its environment.
    if (out.silent) {
        std::erase_if(run.machine.environment, pc::is_card_setting);
    }
    // Overrides the choice made above from --headless alone, so "--render show.mp4" by itself does
    // not open a window.
    if (!run.video_path.empty()) out.frontend = Frontend::headless;
    return true;
}

} // namespace retrace::app
