// The window's keys on SDL's dummy drivers (no display, no sound card): the events a keyboard
// sends become the viewer's controls, and pushed into a running window they pause the show and
// end it, however short the press.
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frontends/sdl/sdl_controls.h"
#include "frontends/sdl/sdl_frontend.h"
#include "pc/machine.h"

namespace retrace::frontends {
namespace {

SDL_Event key_event(Uint32 type, SDL_Scancode code, SDL_Keycode sym, Uint16 mod = KMOD_NONE) {
    SDL_Event e{};
    e.type = type;
    e.key.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = code;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
}

struct DummyDrivers : ::testing::Test {
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
};

using WindowKeys = DummyDrivers;

TEST_F(WindowKeys, TheKeyboardsEventsBecomeTheControls) {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    struct Case {
        SDL_Scancode code;
        SDL_Keycode sym;
        Uint16 mod;
        Control control;
    };
    const Case cases[] = {
        {SDL_SCANCODE_SPACE, SDLK_SPACE, KMOD_NONE, Control::pause},
        {SDL_SCANCODE_PERIOD, SDLK_PERIOD, KMOD_NONE, Control::step},
        {SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_NONE, Control::back_5s},
        {SDL_SCANCODE_RIGHT, SDLK_RIGHT, KMOD_NONE, Control::forward_5s},
        {SDL_SCANCODE_UP, SDLK_UP, KMOD_NONE, Control::forward_30s},
        {SDL_SCANCODE_DOWN, SDLK_DOWN, KMOD_NONE, Control::back_30s},
        {SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, KMOD_NONE, Control::previous_scene},
        {SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, KMOD_NONE, Control::next_scene},
        {SDL_SCANCODE_HOME, SDLK_HOME, KMOD_NONE, Control::show_start},
        {SDL_SCANCODE_EQUALS, SDLK_EQUALS, KMOD_LSHIFT, Control::volume_up}, // + on a US keyboard
        {SDL_SCANCODE_RIGHTBRACKET, SDLK_PLUS, KMOD_NONE,
         Control::volume_up}, // + where a layout has it alone
        {SDL_SCANCODE_MINUS, SDLK_MINUS, KMOD_NONE, Control::volume_down},
        {SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, KMOD_NONE, Control::volume_up},
        {SDL_SCANCODE_KP_MINUS, SDLK_KP_MINUS, KMOD_NONE, Control::volume_down},
        {SDL_SCANCODE_M, SDLK_m, KMOD_NONE, Control::mute},
        {SDL_SCANCODE_SEMICOLON, SDLK_m, KMOD_NONE,
         Control::mute}, // M by its label (a French layout)
        {SDL_SCANCODE_F, SDLK_f, KMOD_NONE, Control::fullscreen},
        {SDL_SCANCODE_F11, SDLK_F11, KMOD_NONE, Control::fullscreen},
        {SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT, Control::fullscreen},
        {SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_NONE, Control::none},
        {SDL_SCANCODE_F12, SDLK_F12, KMOD_NONE, Control::screenshot},
        {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, KMOD_NONE, Control::none}, // the show's own key
        {SDL_SCANCODE_A, SDLK_a, KMOD_NONE, Control::none},
    };
    for (const Case& c : cases) {
        SDL_Event pushed = key_event(SDL_KEYDOWN, c.code, c.sym, c.mod);
        ASSERT_EQ(SDL_PushEvent(&pushed), 1);
    }
    std::vector<Control> got;
    for (SDL_Event e; SDL_PollEvent(&e);)
        if (e.type == SDL_KEYDOWN) got.push_back(sdl_control(e.key.keysym));
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], cases[i].control) << SDL_GetScancodeName(cases[i].code);
    SDL_Quit();
}

// Key events pushed at given times after the window starts (SDL's timer thread pushes them).
struct Script {
    struct At {
        Uint32 ms;
        std::vector<SDL_Event> events;
    };
    std::vector<At> steps;
    std::vector<SDL_TimerID> timers;
    static Uint32 fire(Uint32, void* param) {
        for (SDL_Event e : static_cast<At*>(param)->events) SDL_PushEvent(&e);
        return 0;
    }
    void start() {
        for (At& at : steps) timers.push_back(SDL_AddTimer(at.ms, fire, &at));
    }
};

// The last line of the frame log: scene and scene clock of the last picture shown.
std::vector<std::string> last_log_line(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    std::vector<std::string> fields;
    std::istringstream split(last);
    for (std::string f; std::getline(split, f, ',');) fields.push_back(f);
    return fields;
}

struct WindowRun : DummyDrivers {
    std::filesystem::path log = std::filesystem::temp_directory_path() /
                                ("retrace-window-" + std::to_string(getpid()) + ".csv");
    void TearDown() override { std::filesystem::remove(log); }
    // Runs the window with the script of keys; returns the exit code and the wall seconds.
    std::pair<int, double> run(RunOptions options, Script& script) {
        EXPECT_EQ(SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS), 0) << SDL_GetError();
        options.log_frames_path = log.string();
        options.quiet = true;
        const auto began = std::chrono::steady_clock::now();
        script.start();
        const int code = run_sdl(options);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        SDL_Quit();
        return {code, wall};
    }
};

// S6 draws 12 frames a second; Esc goes down and up between two of them, in one batch of
// events. The show must end in S6 at once, not play on to --seconds.
TEST_F(WindowRun, EscDownAndUpWithinOneFrameEndsTheShow) {
    RunOptions options;
    options.machine = pc::standard_machine();
    options.from_scene = 6;
    options.seconds = 9;
    Script script;
    script.steps.push_back({3000,
                            {key_event(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE),
                             key_event(SDL_KEYUP, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE)}});
    const auto [code, wall] = run(options, script);
    EXPECT_EQ(code, 0);
    EXPECT_LT(wall, 3.0 + 3.0) << "the show played on after the tap";
    const std::vector<std::string> last = last_log_line(log);
    ASSERT_GE(last.size(), 2u);
    EXPECT_EQ(last[1], "S6");
}

// Space at 1 s, Esc at 5 s: the show stands still in between (the title's clock counts 8 a
// tick at 60 ticks a second), and Esc ends a paused show.
TEST_F(WindowRun, SpacePausesTheShowAndEscEndsItPaused) {
    RunOptions options;
    options.machine = pc::standard_machine();
    options.seconds = 20;
    Script script;
    script.steps.push_back({1000,
                            {key_event(SDL_KEYDOWN, SDL_SCANCODE_SPACE, SDLK_SPACE),
                             key_event(SDL_KEYUP, SDL_SCANCODE_SPACE, SDLK_SPACE)}});
    script.steps.push_back({5000,
                            {key_event(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE),
                             key_event(SDL_KEYUP, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE)}});
    const auto [code, wall] = run(options, script);
    EXPECT_EQ(code, 0);
    EXPECT_GE(wall, 5.0);
    EXPECT_LT(wall, 9.0) << "Esc did not end the paused show";
    const std::vector<std::string> last = last_log_line(log);
    ASSERT_GE(last.size(), 3u);
    EXPECT_EQ(last[1], "S1");
    // At most the second before the pause (and the fade's 5 ms) of the title's time has run.
    EXPECT_LT(std::stoi(last[2]), 8 * 60 * 2) << "the show went on while paused";
}

} // namespace
} // namespace retrace::frontends
