// The window's keys on SDL's dummy drivers (no display, no sound card): the events a keyboard
// sends become the viewer's controls, and pushed into a running window they pause the show and
// end it, however short the press.
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "frontends/headless/headless.h"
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

std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string f; std::getline(split, f, ',');) fields.push_back(f);
    return fields;
}

// The last line of the frame log: scene and scene clock of the last picture shown.
std::vector<std::string> last_log_line(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return fields_of(last);
}

// The frame log's lines: the frame (pictures the show has presented), the scene clock and the
// ticks the frame's pace ran.
struct LoggedFrame {
    double frame = 0;
    std::string scene;
    double clock = 0;
    int ticks = 0;
};
std::vector<LoggedFrame> log_lines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line); // the header
    std::vector<LoggedFrame> out;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = fields_of(line);
        if (f.size() >= 5) out.push_back({std::stod(f[0]), f[1], std::stod(f[2]), std::stoi(f[4])});
    }
    return out;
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

// The title's clock counts 8 a tick at 60 ticks a second from the show's start: its scene
// clock is the show time. Paused at about 0.7 s, Right lands 5 s later (still in the title)
// and the show stays paused there; resumed, it plays on from the landing; Home goes back to
// the start. A jump in the log's scene clock is a seek: each is checked against the time the
// key named.
TEST_F(WindowRun, SeekKeysLandWhereTheyNameAndKeepThePause) {
    constexpr double title_clock_hz = 8 * 60;
    RunOptions options;
    options.machine = pc::standard_machine();
    options.seconds = 30;
    auto tap = [](SDL_Scancode code, SDL_Keycode sym) {
        return std::vector<SDL_Event>{key_event(SDL_KEYDOWN, code, sym),
                                      key_event(SDL_KEYUP, code, sym)};
    };
    Script script;
    script.steps.push_back({700, tap(SDL_SCANCODE_SPACE, SDLK_SPACE)});
    script.steps.push_back({1200, tap(SDL_SCANCODE_RIGHT, SDLK_RIGHT)});
    script.steps.push_back({2200, tap(SDL_SCANCODE_SPACE, SDLK_SPACE)});
    script.steps.push_back({2700, tap(SDL_SCANCODE_HOME, SDLK_HOME)});
    script.steps.push_back({3500, tap(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE)});
    setenv("RETRACE_SEEK_REPORT", "1", 1);
    const auto [code, wall] = run(options, script);
    unsetenv("RETRACE_SEEK_REPORT");
    EXPECT_EQ(code, 0);
    const std::vector<LoggedFrame> lines = log_lines(log);
    ASSERT_GT(lines.size(), 10u);
    std::vector<size_t> jumps; // the first line after each seek
    for (size_t i = 1; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].scene, "S1") << "line " << i;
        const double step = lines[i].clock - lines[i - 1].clock;
        if (step < 0 || step > title_clock_hz / 2) jumps.push_back(i);
    }
    ASSERT_EQ(jumps.size(), 2u) << "Right and Home, each one seek";
    const LoggedFrame& paused_at = lines[jumps[0] - 1];
    const LoggedFrame& right = lines[jumps[0]];
    // The show time at the key is a few retraces past the last picture logged before it (the
    // sound device moves time on in buffers, and the fade runs one more).
    const double moved = (right.clock - paused_at.clock) / title_clock_hz;
    EXPECT_GE(moved, 5.0 - 0.02);
    EXPECT_LE(moved, 5.0 + 0.15);
    // The landing's picture is the one of its moment in a run from the start: the title
    // presents a picture a retrace, so the frame count is that of a 60 Hz run there.
    EXPECT_NEAR(right.frame, right.clock / 8.0, 1.0);
    // The pause stood across the seek: from the landing to Home the show played the 0.5 s
    // between Space and Home, not the second it stood paused before.
    const LoggedFrame& before_home = lines[jumps[1] - 1];
    EXPECT_LT((before_home.clock - right.clock) / title_clock_hz, 0.5 + 0.4)
        << "the show ran on while paused after the seek";
    const LoggedFrame& home = lines[jumps[1]];
    EXPECT_LE(home.frame, 2) << "Home lands at the show's first pictures";
    EXPECT_LE(home.clock, 2 * 8);
}

// `.` while paused runs one retrace period of show time and shows the frame drawn in it: in
// the title, whose clock counts 8 a tick at 60 ticks a second on a 60 Hz display, each step
// is one tick. A seek while paused (Right) marks in the log where the steps begin: the first
// line after the jump is the frame of the first step (the landing's own picture is not
// logged), and the last line is the frame that Esc lets through before the show ends.
TEST_F(WindowRun, EachStepWhilePausedRunsOneRetrace) {
    for (const bool card : {true, false}) {
        SCOPED_TRACE(card ? "with the card" : "silent");
        RunOptions options;
        options.machine = pc::standard_machine();
        if (!card) options.machine.environment.clear();
        options.seconds = 30;
        auto tap = [](SDL_Scancode code, SDL_Keycode sym) {
            return std::vector<SDL_Event>{key_event(SDL_KEYDOWN, code, sym),
                                          key_event(SDL_KEYUP, code, sym)};
        };
        Script script;
        script.steps.push_back({700, tap(SDL_SCANCODE_SPACE, SDLK_SPACE)});
        script.steps.push_back({1200, tap(SDL_SCANCODE_RIGHT, SDLK_RIGHT)});
        for (const Uint32 ms : {1700u, 2000u, 2300u})
            script.steps.push_back({ms, tap(SDL_SCANCODE_PERIOD, SDLK_PERIOD)});
        script.steps.push_back({2800, tap(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE)});
        const auto [code, wall] = run(options, script);
        EXPECT_EQ(code, 0);
        const std::vector<LoggedFrame> lines = log_lines(log);
        size_t jump = 0;
        for (size_t i = 1; i < lines.size(); ++i)
            if (lines[i].clock - lines[i - 1].clock > 8 * 60) jump = i;
        ASSERT_GT(jump, 0u) << "no seek in the log";
        std::vector<int> ticks;
        std::vector<double> clocks;
        for (size_t i = jump; i + 1 < lines.size(); ++i) {
            ticks.push_back(lines[i].ticks);
            clocks.push_back(lines[i].clock - lines[jump].clock);
        }
        EXPECT_EQ(ticks, (std::vector<int>{1, 1, 1})) << "ticks run by each step";
        EXPECT_EQ(clocks, (std::vector<double>{0, 8, 16})) << "the title's clock at each step";
    }
}

// --loop: from 1:50 the first run ends a quarter of a second after it is first seen, the show
// starts again, and quick seeks (Left, Home, Right) follow in the next run, whose snapshot at
// its script's start was taken while the sound device ran. A seek back to a snapshot lands
// with the device held until the script stands in that step again.
TEST_F(WindowRun, QuickSeeksAfterTheShowStartsAgain) {
    RunOptions options;
    options.machine = pc::standard_machine();
    options.loop = true;
    options.from_retrace = 6600;
    options.seconds = 600; // machine time, which the seeks forward move on too
    auto tap = [](SDL_Scancode code, SDL_Keycode sym) {
        return std::vector<SDL_Event>{key_event(SDL_KEYDOWN, code, sym),
                                      key_event(SDL_KEYUP, code, sym)};
    };
    Script script;
    // --from runs on unseen for about 5 s here; seeking keys are not taken before it is seen.
    Uint32 at = 6000;
    for (const char key : std::string("LHLRLHRLLHLHRLRLHL")) {
        if (key == 'L') script.steps.push_back({at, tap(SDL_SCANCODE_LEFT, SDLK_LEFT)});
        if (key == 'R') script.steps.push_back({at, tap(SDL_SCANCODE_RIGHT, SDLK_RIGHT)});
        if (key == 'H') script.steps.push_back({at, tap(SDL_SCANCODE_HOME, SDLK_HOME)});
        at += 250;
    }
    script.steps.push_back({at + 500, tap(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE)});
    const auto [code, wall] = run(options, script);
    EXPECT_EQ(code, 0);
    EXPECT_LT(wall, 40.0) << "Esc did not end the show";
    const std::vector<LoggedFrame> lines = log_lines(log);
    // The first run shows only S13: the first picture of another scene is one of the next.
    size_t again = 0;
    while (again < lines.size() && lines[again].scene == "S13") ++again;
    ASSERT_LT(again, lines.size()) << "the show did not start again";
    EXPECT_EQ(lines[again].scene, "S1");
    size_t back = 0; // seeks back seen after that: the pictures counted from fewer again
    for (size_t i = again + 1; i < lines.size(); ++i) back += lines[i].frame < lines[i - 1].frame;
    EXPECT_GE(back, 1u) << "seeks back after the show started again";
}

// --from a scene: once the show is seen from there, the seeking keys work (Home goes back to
// the start of the show).
TEST_F(WindowRun, SeekKeysWorkOnceTheShowIsSeenFromAScene) {
    RunOptions options;
    options.machine = pc::standard_machine();
    options.from_scene = 2;
    options.seconds = 20;
    Script script;
    script.steps.push_back({2500,
                            {key_event(SDL_KEYDOWN, SDL_SCANCODE_HOME, SDLK_HOME),
                             key_event(SDL_KEYUP, SDL_SCANCODE_HOME, SDLK_HOME)}});
    script.steps.push_back({3500,
                            {key_event(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE),
                             key_event(SDL_KEYUP, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE)}});
    const auto [code, wall] = run(options, script);
    EXPECT_EQ(code, 0);
    const std::vector<LoggedFrame> lines = log_lines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().scene, "S2");
    EXPECT_EQ(lines.back().scene, "S1") << "Home did not go back to the start";
}

// Every way the window's sound can go: with the card on the dummy device, without a card
// (--silent), with a card but no device to play it on, the soundtrack alone, --loop and
// --from. Each runs a few seconds with a seek and a pause in it and must end by Esc, with
// exit code 0 and pictures logged.
struct SoundPath {
    const char* name;
    bool card;
    const char* audio_driver; // SDL's; one that does not exist leaves no device
    RunMode mode;
    bool loop;
    int from_scene;
    uint64_t from_retrace;
};

void PrintTo(const SoundPath& path, std::ostream* out) {
    *out << path.name;
}

class WindowSoundPaths : public WindowRun, public ::testing::WithParamInterface<SoundPath> {};

TEST_P(WindowSoundPaths, RunsSeeksAndEndsByEsc) {
    const SoundPath& path = GetParam();
    setenv("SDL_AUDIODRIVER", path.audio_driver, 1);
    RunOptions options;
    options.machine = pc::standard_machine();
    if (!path.card) options.machine.environment.clear();
    options.mode = path.mode;
    options.loop = path.loop;
    options.from_scene = path.from_scene;
    options.from_retrace = path.from_retrace;
    options.seconds = 20;
    auto tap = [](SDL_Scancode code, SDL_Keycode sym) {
        return std::vector<SDL_Event>{key_event(SDL_KEYDOWN, code, sym),
                                      key_event(SDL_KEYUP, code, sym)};
    };
    Script script;
    script.steps.push_back({600, tap(SDL_SCANCODE_RIGHT, SDLK_RIGHT)});
    script.steps.push_back({1000, tap(SDL_SCANCODE_SPACE, SDLK_SPACE)});
    script.steps.push_back({1300, tap(SDL_SCANCODE_PERIOD, SDLK_PERIOD)});
    script.steps.push_back({1500, tap(SDL_SCANCODE_SPACE, SDLK_SPACE)});
    script.steps.push_back({1800, tap(SDL_SCANCODE_HOME, SDLK_HOME)});
    script.steps.push_back({2400, tap(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE)});
    const auto [code, wall] = run(options, script);
    EXPECT_EQ(code, 0);
    EXPECT_LT(wall, 10.0) << "Esc did not end the show";
    if (path.mode == RunMode::show) {
        EXPECT_GT(log_lines(log).size(), 10u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Window, WindowSoundPaths,
    ::testing::Values(
        SoundPath{"card", true, "dummy", RunMode::show, false, 0, 0},
        SoundPath{"silent", false, "dummy", RunMode::show, false, 0, 0},
        SoundPath{"silent_from_time", false, "dummy", RunMode::show, false, 0, 300},
        SoundPath{"silent_from_scene_loop", false, "dummy", RunMode::show, true, 3, 0},
        SoundPath{"no_device", true, "no-such-driver", RunMode::show, false, 0, 0},
        SoundPath{"no_device_from_scene", true, "no-such-driver", RunMode::show, false, 4, 0},
        SoundPath{"soundtrack", true, "dummy", RunMode::soundtrack, false, 0, 0},
        SoundPath{"soundtrack_silent", false, "dummy", RunMode::soundtrack, false, 0, 0}),
    [](const ::testing::TestParamInfo<SoundPath>& param) { return std::string(param.param.name); });

SDL_Event mouse_click(Uint8 clicks) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = SDL_PRESSED;
    e.button.clicks = clicks;
    return e;
}

SDL_Event mouse_event(Uint32 type) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEWHEEL) {
        e.wheel.type = type;
        e.wheel.y = 1; // away from the person: on
        e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    } else {
        e.motion.type = type;
    }
    return e;
}

std::vector<SDL_Event> key_tap(SDL_Scancode code, SDL_Keycode sym) {
    return {key_event(SDL_KEYDOWN, code, sym), key_event(SDL_KEYUP, code, sym)};
}

// What the window looks like at a moment, read on SDL's timer thread: in full screen, and
// the pointer shown (-1: not read).
struct WindowLook {
    std::atomic<int> fullscreen{-1};
    std::atomic<int> pointer{-1};
    static Uint32 read(Uint32, void* param) {
        auto& look = *static_cast<WindowLook*>(param);
        for (Uint32 id = 1; id < 16; ++id) {
            if (SDL_Window* w = SDL_GetWindowFromID(id)) {
                look.fullscreen = (SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN) != 0;
                break;
            }
        }
        look.pointer = SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
        return 0;
    }
};

// The mouse as a video player's: a click pauses and the next plays again; the wheel seeks by
// 5 s (here back, from 5.7 s, keeping the pause); a double click goes to full screen, where
// the pointer is hidden until it moves; Esc there leaves full screen and does not end the
// show, the next Esc does. All of it within the title, whose clock is the show time.
TEST_F(WindowRun, TheMouseAndEscInFullScreen) {
    constexpr double title_clock_hz = 8 * 60;
    RunOptions options;
    options.machine = pc::standard_machine();
    options.from_retrace = 300; // seen from 5 s
    options.seconds = 30;
    SDL_Event wheel = mouse_event(SDL_MOUSEWHEEL);
    wheel.wheel.y = -1; // towards the person: back
    Script script;
    script.steps.push_back({700, {mouse_click(1)}});
    script.steps.push_back({1000, {wheel}});
    script.steps.push_back({1500, {mouse_click(1)}});
    script.steps.push_back({1700, {mouse_click(1), mouse_click(2)}});
    script.steps.push_back({2500, key_tap(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE)});
    script.steps.push_back({2900, {mouse_event(SDL_MOUSEMOTION)}});
    script.steps.push_back({3400, key_tap(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE)});
    WindowLook in_full_screen, after_esc, after_motion;
    EXPECT_EQ(SDL_Init(SDL_INIT_TIMER), 0);
    SDL_AddTimer(2200, WindowLook::read, &in_full_screen);
    SDL_AddTimer(2800, WindowLook::read, &after_esc);
    SDL_AddTimer(3100, WindowLook::read, &after_motion);
    const auto [code, wall] = run(options, script);
    EXPECT_EQ(code, 0);
    EXPECT_GE(wall, 3.4) << "the Esc that left full screen ended the show";
    EXPECT_EQ(in_full_screen.fullscreen, 1) << "a double click goes to full screen";
    EXPECT_EQ(in_full_screen.pointer, 0) << "no pointer in full screen";
    EXPECT_EQ(after_esc.fullscreen, 0) << "Esc leaves full screen";
    EXPECT_EQ(after_motion.pointer, 1) << "the pointer back once moved";

    const std::vector<LoggedFrame> lines = log_lines(log);
    ASSERT_GT(lines.size(), 10u);
    std::vector<size_t> jumps;
    for (size_t i = 1; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].scene, "S1") << "line " << i;
        const double step = lines[i].clock - lines[i - 1].clock;
        if (step < 0 || step > title_clock_hz / 2) jumps.push_back(i);
    }
    ASSERT_EQ(jumps.size(), 1u) << "the wheel's one seek";
    const double moved = (lines[jumps[0]].clock - lines[jumps[0] - 1].clock) / title_clock_hz;
    EXPECT_GE(moved, -5.0 - 0.02);
    EXPECT_LE(moved, -5.0 + 0.15);
    // Paused from the click to the next: from the landing to the end the show played the
    // 1.9 s after the second click (the double click's pause is taken back at once).
    const double played = (lines.back().clock - lines[jumps[0]].clock) / title_clock_hz;
    EXPECT_LT(played, 1.9 + 0.5) << "the show ran on while paused";
    EXPECT_GT(played, 1.9 - 0.5) << "the double click left the show paused";
}

// Seeks past the end stop on the show's last picture, paused, and the program goes on until
// Esc: Up pressed in S13 (past the end), and Right held down from there on, repeating.
// With --loop the seek past the end starts the show again instead.
TEST_F(WindowRun, ASeekPastTheEndStandsOnTheLastPicture) {
    RunOptions headless;
    headless.machine = pc::standard_machine();
    headless.quiet = true;
    headless.log_frames_path = log.string();
    ASSERT_EQ(run_headless(headless), 0);
    const std::vector<LoggedFrame> straight = log_lines(log);
    ASSERT_FALSE(straight.empty());
    for (const bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "--loop" : "once");
        RunOptions options;
        options.machine = pc::standard_machine();
        // S13 plays for 23.5 s once seen: Up at 7 s is past the end however long --from ran
        // on unseen before (a few seconds in a debug build, well under one optimised).
        options.from_scene = 13;
        options.loop = loop;
        options.seconds = 60;
        Script script;
        script.steps.push_back({7000, key_tap(SDL_SCANCODE_UP, SDLK_UP)});
        if (!loop) {
            SDL_Event held = key_event(SDL_KEYDOWN, SDL_SCANCODE_RIGHT, SDLK_RIGHT);
            held.key.repeat = 1;
            for (Uint32 ms = 8000; ms < 10000; ms += 33) script.steps.push_back({ms, {held}});
        }
        script.steps.push_back({11000, key_tap(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE)});
        script.steps.push_back({11500, key_tap(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE)});
        const auto [code, wall] = run(options, script);
        EXPECT_EQ(code, 0);
        EXPECT_GE(wall, 11.0) << "the program ended before Esc";
        const std::vector<LoggedFrame> lines = log_lines(log);
        ASSERT_FALSE(lines.empty());
        if (loop) {
            EXPECT_EQ(lines.back().scene, "S1") << "the show started again";
        } else {
            // Paused on the last picture, Esc lets the finale's last frame through: the
            // one a headless run ends on.
            for (const LoggedFrame& line : lines) ASSERT_EQ(line.scene, "S13");
            EXPECT_EQ(lines.back().frame, straight.back().frame);
            EXPECT_EQ(lines.back().clock, straight.back().clock);
        }
    }
}

// A hundred presses of `.` 10 ms apart, quicker than the paused show steps, each run one
// retrace: in the title (a picture a retrace, its clock 8 a tick) a hundred frames of one
// tick each follow the seek back to the start that marks where they begin, and Esc lets one
// more through.
TEST_F(WindowRun, QuickStepsAreEachCounted) {
    RunOptions options;
    options.machine = pc::standard_machine();
    options.machine.environment.clear();
    options.seconds = 30;
    Script script;
    script.steps.push_back({1200, key_tap(SDL_SCANCODE_SPACE, SDLK_SPACE)});
    script.steps.push_back({1500, key_tap(SDL_SCANCODE_HOME, SDLK_HOME)});
    for (Uint32 i = 0; i < 100; ++i)
        script.steps.push_back({2000 + 10 * i, key_tap(SDL_SCANCODE_PERIOD, SDLK_PERIOD)});
    script.steps.push_back({7000, key_tap(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE)});
    const auto [code, wall] = run(options, script);
    EXPECT_EQ(code, 0);
    const std::vector<LoggedFrame> lines = log_lines(log);
    size_t jump = 0;
    for (size_t i = 1; i < lines.size(); ++i)
        if (lines[i].clock < lines[i - 1].clock) jump = i;
    ASSERT_GT(jump, 0u) << "no seek in the log";
    ASSERT_EQ(lines.size() - jump, 100u + 1) << "a frame for each press, and Esc's";
    for (size_t i = jump; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].ticks, 1);
        EXPECT_EQ(lines[i].clock - lines[jump].clock, 8.0 * static_cast<double>(i - jump));
    }
}

// F12 twice within a second: two pictures, neither replacing the other.
TEST_F(WindowRun, TwoScreenshotsWithinASecondAreBothKept) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("retrace-shots-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    RunOptions options;
    options.machine = pc::standard_machine();
    options.seconds = 30;
    Script script;
    script.steps.push_back({1000, key_tap(SDL_SCANCODE_F12, SDLK_F12)});
    script.steps.push_back({1300, key_tap(SDL_SCANCODE_F12, SDLK_F12)});
    script.steps.push_back({2000, key_tap(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE)});
    const auto [code, wall] = run(options, script);
    std::filesystem::current_path(before);
    EXPECT_EQ(code, 0);
    size_t pictures = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        pictures += entry.path().extension() == ".png";
    std::filesystem::remove_all(folder);
    EXPECT_EQ(pictures, 2u);
}

// The second run of --loop, with the sound device running on from the first: its start-up
// passes in virtual time as the first run's does, so that its seeks land on the pictures of
// a run from power-on. Paused, Home then Right; played again, the first frame logged after
// Right's landing is the one a first run logs there.
TEST_F(WindowRun, TheSecondRunOfLoopSeeksAsTheFirst) {
    // The frame and title clock logged first after the seek forward, in the run asked for.
    const auto after_right = [&](bool second_run) {
        RunOptions options;
        options.machine = pc::standard_machine();
        options.loop = second_run;
        // --from runs on unseen for up to about 5 s here (a debug build; well under a second
        // optimised), the first run ends 1 s after it is seen.
        if (second_run) options.from_retrace = 6560;
        options.seconds = 600;
        const Uint32 at = second_run ? 9000 : 1000;
        Script script;
        script.steps.push_back({at, key_tap(SDL_SCANCODE_SPACE, SDLK_SPACE)});
        script.steps.push_back({at + 500, key_tap(SDL_SCANCODE_HOME, SDLK_HOME)});
        script.steps.push_back({at + 2000, key_tap(SDL_SCANCODE_RIGHT, SDLK_RIGHT)});
        script.steps.push_back({at + 3500, key_tap(SDL_SCANCODE_SPACE, SDLK_SPACE)});
        script.steps.push_back({at + 4000, key_tap(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE)});
        const auto [code, wall] = run(options, script);
        EXPECT_EQ(code, 0);
        const std::vector<LoggedFrame> lines = log_lines(log);
        size_t again = 0;
        if (second_run)
            while (again < lines.size() && lines[again].scene == "S13") ++again;
        EXPECT_LT(again, lines.size()) << "the show did not start again";
        size_t jump = 0;
        // The last jump: a scene clock moved on by more than a second, or another scene (an
        // optimised build has played on into S2 by the time the keys come). While paused no
        // frame is logged, so the first one after Right's landing follows the last before.
        for (size_t i = again + 1; i < lines.size(); ++i)
            if (lines[i].scene != lines[i - 1].scene ||
                lines[i].clock - lines[i - 1].clock > 8 * 60)
                jump = i;
        EXPECT_GT(jump, 0u) << "no seek forward";
        return jump > 0 ? lines[jump] : LoggedFrame{};
    };
    const LoggedFrame first = after_right(false);
    const LoggedFrame second = after_right(true);
    EXPECT_EQ(first.scene, "S1");
    EXPECT_NEAR(first.frame, 301, 1) << "Right from the first picture lands 300 on";
    EXPECT_EQ(second.scene, first.scene);
    EXPECT_EQ(second.frame, first.frame);
    EXPECT_EQ(second.clock, first.clock);
}

// What the sound device plays, through SDL's disk driver (the device's own output, written to
// a file): the show and the song alone are heard, not only paced. The song alone has no
// script, where the show's device starts; it stayed silent for a whole run.
TEST_F(WindowRun, TheDevicePlaysTheShowAndTheSongAlone) {
    const std::filesystem::path heard = std::filesystem::temp_directory_path() /
                                        ("retrace-heard-" + std::to_string(getpid()) + ".raw");
    for (const RunMode mode : {RunMode::show, RunMode::soundtrack}) {
        SCOPED_TRACE(mode == RunMode::show ? "the show" : "--soundtrack");
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", heard.c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", "0", 1);
        RunOptions options;
        options.machine = pc::standard_machine();
        options.mode = mode;
        options.seconds = 3;
        Script none;
        EXPECT_EQ(run(options, none).first, 0);
        std::ifstream in(heard, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        int loudest = 0;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const int sample = static_cast<int16_t>(static_cast<uint16_t>(
                static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
            loudest = std::max(loudest, std::abs(sample));
        }
        EXPECT_GT(bytes.size(), 48000u * 4) << "less than a second of sound";
        EXPECT_GT(loudest, 1000) << "the device played silence";
        std::filesystem::remove(heard);
    }
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
}

} // namespace
} // namespace retrace::frontends
