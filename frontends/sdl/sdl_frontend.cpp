// The window front end: loads SDL, finds a display, opens the sound device and the window,
// and runs one session with the window as its platform (sdl_window.h; the sound device in
// sdl_audio.h).
#include "frontends/sdl/sdl_frontend.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <string>

#include "frontends/files/stop_signals.h"
#include "frontends/sdl/sdl_audio.h"
#include "frontends/sdl/sdl_library.h"
#include "frontends/sdl/sdl_window.h"
#include "frontends/session/program.h"
#include "frontends/session/session.h"
#include "frontends/session/timeline.h"
#include "pc/machine.h"

namespace retrace::frontends {

namespace {

// The sound library's own error logging: ALSA writes several lines to standard error when it
// finds no card, before the device fails to open and we say so in one line. Its handler is
// set through the library itself when it is loaded (SDL loads the same one by its name).
extern "C" void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

void silence_alsa_errors() {
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
    if (alsa == nullptr) return;
    if (auto set = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler")))
        set(ignore_alsa_error);
    // The library stays loaded, with the handler, for SDL to use.
}

// The same for the display library: SDL's probe for a Wayland display where there is none
// writes a line to standard error (no XDG_RUNTIME_DIR) before it moves on, and we say in one
// line why no display opened. Its lines are dropped during the probe only.
std::atomic<bool> probing_displays{false};
extern "C" void log_wayland(const char* format, va_list arguments) {
    if (!probing_displays) std::vfprintf(stderr, format, arguments);
}

void quiet_display_probe(bool quiet) {
    static const bool hooked = [] {
        using Handler = void (*)(const char*, va_list);
        void* wayland = dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_LOCAL);
        auto set =
            wayland
                ? reinterpret_cast<void (*)(Handler)>(dlsym(wayland, "wl_log_set_handler_client"))
                : nullptr;
        if (set) set(log_wayland);
        return set != nullptr;
    }();
    probing_displays = quiet && hooked;
}

// The sound device for the card the options configure: none without a card (--silent, or no
// ULTRASND string: the window paces the show by the monotonic clock), and none when no
// device opens, said in one line; the card is then taken out of `run` and the machine made
// again, so that the show runs silent on the host's timer.
std::unique_ptr<Audio> open_sound(RunOptions& run, std::unique_ptr<Host>& machine) {
    const bool card_configured =
        std::any_of(run.machine.environment.begin(), run.machine.environment.end(),
                    [](const std::string& e) { return pc::is_card_setting(e); });
    if (!card_configured) return nullptr;
    silence_alsa_errors();
    auto audio = std::make_unique<Audio>();
    std::string error;
    if (audio->open(*machine, error)) return audio;
    std::cerr << "retrace: no audio device (" << error << "); the show runs silent\n";
    std::erase_if(run.machine.environment, pc::is_card_setting);
    machine = std::make_unique<Host>(run.machine);
    return nullptr;
}

// The window's session, from the machine's making to the watchers' files.
int run_window(const RunOptions& options) {
    RunOptions run = options;
    auto machine = std::make_unique<Host>(run.machine);
    const std::unique_ptr<Audio> audio = open_sound(run, machine);
    Window window;
    std::unique_ptr<Session> session;
    try {
        if (std::string error; !window.open(options, error)) throw std::runtime_error(error);
        session = std::make_unique<Session>(*machine, run, window, Seeking::on);
    } catch (const std::exception& e) {
        std::cerr << "retrace: " << e.what() << "\n";
        return 1;
    }
    window.attach(*session, audio.get());
    // This run's scene times and length, measured meanwhile by a headless run of the same
    // options (the card or none, the rate, the module, the PC).
    // However the window's run ends, the measuring stops with it (whoever waits for it last).
    const auto timeline_cancelled = std::make_shared<std::atomic<bool>>(false);
    struct CancelOnExit {
        std::shared_ptr<std::atomic<bool>> cancelled;
        ~CancelOnExit() { *cancelled = true; }
    } cancel_on_exit{timeline_cancelled};
    if (run.mode == RunMode::show) {
        window.expect_timeline(std::async(std::launch::async, [run, timeline_cancelled] {
                                   return measure_timeline(run, UINT64_MAX,
                                                           timeline_cancelled.get());
                               }).share());
    }
    HeldBackText held_back;
    if (run.quiet) held_back.attach(*machine);
    int code = session->run();
    if (audio) audio->close(); // the callback no longer touches the machine
    if (const int signal_number = discarding_signal_received()) {
        session.reset(); // the frame log and the music trace taken back
        SDL_Quit();
        end_by_signal(signal_number);
    }
    if (SDL_getenv("RETRACE_SYNC_REPORT")) window.report_sync();
    if (SDL_getenv("RETRACE_SEEK_REPORT")) window.report_seeks();
    held_back.report(code);
    try {
        session->finish();
    } catch (const std::exception& e) {
        std::cerr << "retrace: " << e.what() << "\n";
        code = 1;
    }
    return code;
}

} // namespace

int run_sdl(const RunOptions& options, std::string* no_display_reason) {
    if (std::string missing; !load_sdl(missing)) {
        std::cerr << "retrace: " << missing << "\n";
        return 1;
    }
    // Before SDL's own (which would take SIGINT and SIGTERM, and leave the others to end the
    // program with the window's files half-written): each is noted, and the window acts on it
    // at its next event (sdl_window.cpp).
    install_stop_signals();
    quiet_display_probe(true);
    const bool initialised = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
    quiet_display_probe(false);
    if (!initialised) {
        if (no_display_reason) *no_display_reason = SDL_GetError();
        return sdl_no_display;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if (!driver || (std::strcmp(driver, "offscreen") == 0 && !(asked && *asked))) {
        SDL_Quit();
        return sdl_no_display;
    }
    const int code = run_window(options);
    SDL_Quit();
    return code;
}

} // namespace retrace::frontends
