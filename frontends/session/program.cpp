#include "frontends/session/program.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "embedded/soundtrack_mxm.h"
#include "music/music.h"
#include "music/music_state.h"
#include "music/player.h"
#include "pc/machine.h"
#include "runner/buffer_plan.h"
#include "runner/script/script.h"

namespace retrace::frontends {

namespace {

// Watches the player for the moment the song goes back to an order position it has already
// passed (the restart position after the last order, or a jump back): from there on it
// repeats, so the song has played once. It only reads the player's state, from the ticks'
// watcher list (in the window the sound thread runs the ticks).
class SongLoopWatch {
  public:
    explicit SongLoopWatch(Show& s) {
        std::lock_guard lock(s.host.interrupt_lock); // the player's state, as a tick leaves it
        // Before the first tick the song has not reached its first order yet.
        if (s.music->tick_number != 0) last_order_ = s.music->player.order_position;
        watching_ = s.observe.music_ticks.add([this](const MusicState& music) { on_tick(music); });
    }
    bool looped() const { return looped_; }

  private:
    void on_tick(const MusicState& music) {
        const PlayerState& p = music.player;
        // A new order starts its pattern at row 0, and only then is row 0 read.
        if (p.new_row && p.row == 0) {
            if (static_cast<int64_t>(p.order_position) <= last_order_) looped_ = true;
            last_order_ = p.order_position;
        }
    }
    int64_t last_order_ = -1;
    std::atomic<bool> looped_{false};
    SharedWatchers<const MusicState&>::Registration watching_; // last: taken off first
};

// Why the music set-up has left the show without sound, in one line; empty when the music
// plays or no card was asked for (--silent, or no device: the show runs silent by design).
// Only what the set-up left behind is read: the environment and whether the music plays.
std::string why_no_music(Show& s) {
    const pc::MachineConfig& config = s.host.config;
    const bool asked =
        std::any_of(config.environment.begin(), config.environment.end(), pc::is_card_setting);
    if (!asked) return {};
    auto hex = [](uint16_t port) {
        char text[8];
        std::snprintf(text, sizeof text, "%X", port);
        return std::string(text);
    };
    const uint16_t port = find_card_port(s);
    if (port == 0)
        return "no music: the ULTRASND setting names no port the show reads (it takes "
               "ULTRASND=2X0, then a "
               "comma and more, as in ULTRASND=240,3,3,7,7)";
    if (port != config.card_port)
        return "no music: ULTRASND names port " + hex(port) + ", but the card answers at " +
               hex(config.card_port);
    if (s.pacer.music_plays == 0) {
        // The set-up takes the work area, then the module's copy (the embedded module's or
        // the one from outside) when it does not fit in the area: each block in whole pages,
        // after the show's buffers.
        const uint32_t module_bytes = s.module_source.data
                                          ? s.module_source.bytes
                                          : static_cast<uint32_t>(soundtrack_mxm_size);
        const uint64_t state_bytes = (sizeof(MusicState) + 15) & ~size_t{15};
        uint64_t music_bytes = pc::allocation_bytes(music_work_area_bytes);
        if (module_bytes > music_work_area_bytes - state_bytes)
            music_bytes += pc::allocation_bytes(module_bytes);
        uint64_t buffer_bytes = 0;
        for (const BufferPlanEntry& buffer : buffer_plan)
            buffer_bytes += pc::allocation_bytes(buffer.size_bytes);
        if (config.memory_limit_bytes >= buffer_bytes + music_bytes)
            return "no music: the module did not load onto the card";
        return "no music: --memory-kib " + std::to_string(config.memory_limit_bytes / 1024) +
               " leaves too little memory for it (the music takes " +
               std::to_string(music_bytes / 1024) + " KiB besides the show's " +
               std::to_string(buffer_bytes / 1024) + " KiB of buffers: --memory-kib " +
               std::to_string((buffer_bytes + music_bytes + 1023) / 1024) + " or more)";
    }
    return {};
}

// Says once, on the first run, why no music is heard.
struct NoMusicNotice {
    bool said = false;
    void after_music_setup(Show& s) {
        if (said) return;
        said = true;
        if (const std::string why = why_no_music(s); !why.empty())
            std::cerr << "retrace: " << why << "\n";
    }
};

// The soundtrack alone: the start-up up to the music, then retraces until ESC or the stop.
// Without a length asked for, the song plays once and the program ends where it loops back
// (at once when there is no music to play).
[[noreturn]] void play_soundtrack(Show& s, const RunOptions& options, NoMusicNotice& notice) {
    start_up_steps(s, StartUpUntil::music);
    notice.after_music_setup(s);
    const bool to_the_loop = options.seconds <= 0;
    std::optional<SongLoopWatch> watch;
    while (true) {
        if (host_key_state(s.host)[scan_escape] == 1) escape_exit(s);
        if (to_the_loop && (s.music == nullptr || (watch && watch->looped()))) escape_exit(s);
        host_wait_retrace(s.host);
        // From the first retrace wait on, as the music trace follows the player.
        if (to_the_loop && !watch && s.music != nullptr) watch.emplace(s);
    }
}

// The start-up text leaves its line open (the show's text mode would clear the screen at
// the end); on a terminal the line is ended so the shell's prompt starts on its own.
void end_open_line(Show& s) {
    if (s.host.last_printed != '\n' && !s.host.print_sink) std::cout << std::endl;
}

} // namespace

int run_program(Host& host, const RunOptions& options, const FreshShow& fresh_show,
                ScriptRunner* script) {
    NoMusicNotice notice;
    while (true) {
        Show& s = fresh_show();
        if (script) script->begin_run();
        s.pacer.uncapped = options.uncapped;
        if (!options.module.empty())
            s.module_source = {options.module.data(), static_cast<uint32_t>(options.module.size())};
        int code = 0;
        bool again = false;
        try {
            if (options.mode == RunMode::soundtrack) play_soundtrack(s, options, notice);
            start_up_steps(s, StartUpUntil::music);
            notice.after_music_setup(s);
            if (script) script->run_script();
            run_script(s);
        } catch (const ShowExit& e) {
            code = e.code;
            again = options.loop && e.code == 0 && s.observe.script_finished;
        } catch (const StopRequested&) {
            code = 0;
        } catch (...) {
            end_open_line(s);
            throw;
        }
        end_open_line(s);
        if (!again) return code;
        // The machine's time runs on, so the front end's sinks go on writing.
        host.end_program();
    }
}

void HeldBackText::attach(Host& host) {
    host.print_sink = [this](const std::string& text) {
        if (text.find_first_not_of(" \r\n") != std::string::npos) last_ = text;
    };
}

void HeldBackText::report(int code) const {
    if (code == 0 || last_.empty()) return;
    // The show's lines start with spaces and a bullet ("      \u25a0 Not Enough Memory ...").
    std::string line = last_;
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (const std::string_view lead : {std::string_view(" "), std::string_view("\u25a0")}) {
            if (line.starts_with(lead)) {
                line.erase(0, lead.size());
                stripped = true;
            }
        }
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    std::cerr << "retrace: " << line << "\n";
}

} // namespace retrace::frontends
