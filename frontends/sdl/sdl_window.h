// The window: the platform a session drives in SDL (frontends/session/platform.h). The show
// runs in this thread; SDL's window, renderer and events are touched only here. Time: when
// the sound device runs, its callback moves the machine's timeline (sdl_audio.h); without
// one, the retrace wait moves it by the monotonic clock. The window shows each picture when
// its sound is heard, turns the keyboard into the show's keys and the viewer's controls, and
// draws the viewer's overlay.
#pragma once

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <string>
#include <vector>

#include "frontends/sdl/sdl_audio.h"
#include "frontends/session/platform.h"
#include "frontends/session/run_options.h"
#include "frontends/session/session.h"
#include "frontends/session/timeline.h"
#include "frontends/viewer/viewer.h"
#include "runner/types.h"

namespace retrace::frontends {

class Window final : public Platform {
  public:
    using Clock = std::chrono::steady_clock;

    bool open(const RunOptions& options, std::string& error);
    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window() override;
    // The session the window drives and its sound device (null: none).
    void attach(Session& session, Audio* audio) {
        session_ = &session;
        audio_ = audio;
        viewer_.set_sound_device(audio ? SoundDevice::present : SoundDevice::none);
    }
    // This run's scene starts and end, measured by a headless run of the same options on
    // another thread: the overlay's length and the scene keys take them once they come.
    void expect_timeline(std::shared_future<ShowTimeline> timeline) {
        timeline_ = std::move(timeline);
    }
    // The offset between each presented picture's time and the sound leaving the callback.
    void report_sync() const;
    // How long each seek took, from the key to the landing.
    void report_seeks() const;

    PlatformTime time() const override { return PlatformTime::own_clock; }
    void wait_retrace(Host& machine) override;
    void pass_busy_time(Host& machine, uint64_t clock) override;
    void seen_from(Host& machine, uint64_t clock) override;
    void unseen_retrace(Host& machine) override;
    void script_step(Show& s, int step) override;
    void run_begins(Show& s) override;
    AudioOut* sound_stream() override { return audio_ ? audio_->output() : nullptr; }
    void hold_sound(bool held) override {
        if (audio_) audio_->lock(held);
    }
    void landed(Host& machine) override;

  private:
    // Pictures wait here until their sound is heard: the resampler holds the sound back by a
    // fixed few milliseconds, and the picture is held back by the same amount.
    struct QueuedPicture {
        std::vector<Pixel> pixels;
        uint64_t clock = 0;
        uint64_t retrace = 0; // of the run: the picture is that retrace's
    };

    const Pixel* picture_for_the_sound(Host& machine);
    void keep_to_the_display_rate();
    void stand_while_paused(Host& machine);
    void follow_the_monotonic_clock(Host& machine);
    Clock::time_point move_busy_time(Host& machine, uint64_t clock, Clock::time_point begun,
                                     uint64_t from);
    void start_sound(uint64_t clock);
    void handle_events(Host& machine);
    void wait_for_events(Host& machine, std::chrono::milliseconds timeout);
    void handle_event(Host& machine, const SDL_Event& event);
    void handle_key(Host& machine, const SDL_KeyboardEvent& event);
    void handle_mouse(Host& machine, const SDL_Event& event);
    static int display_with_the_pointer();
    void hide_the_idle_pointer();
    void learn_the_timeline();
    void learn_scene_starts();
    double shown_seconds() const;
    void request_end(Host& machine);
    void apply_control(Host& machine, Control control);
    bool seek(const SeekRequest& request);
    void step(Host& machine);
    void draw();
    void draw_overlay();
    void toggle_fullscreen();
    void save_screenshot();
    void set_title(const std::string& title, bool for_a_while);
    std::chrono::nanoseconds display_period() const;
    double wall_seconds() const {
        return std::chrono::duration<double>(Clock::now() - opened_).count();
    }
    int scene() const;
    // The sound device's callbacks move the machine's time (not while a run starts up).
    bool device_moves_time() const { return audio_ && audio_->running() && !starting_up_; }
    ShowPosition position() const { return {shown_retrace_, scene()}; }

    Session* session_ = nullptr;
    Audio* audio_ = nullptr;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    std::vector<Pixel> picture_ = std::vector<Pixel>(page_pixels);
    bool fullscreen_ = false;
    bool end_requested_ = false;
    bool loop_ = false;
    bool soundtrack_ = false; // the song alone: no script, its sound starts at the first retrace
    // The retrace of this run whose picture is on show.
    uint64_t shown_retrace_ = 0;
    // The latest seek was to the show's last picture: the show stands there once landed.
    bool seeking_the_end_ = false;
    std::shared_future<ShowTimeline> timeline_;
    // The pointer: hidden in full screen and when still for a while.
    static constexpr std::chrono::seconds pointer_idle{2};
    Clock::time_point pointer_moved_ = Clock::now();
    bool pointer_shown_ = true;
    bool escape_taken_ = false; // the Esc that left full screen is down
    uint32_t refresh_hz_ = 60;
    Viewer viewer_;
    Clock::time_point opened_ = Clock::now();
    Clock::time_point last_retrace_{};
    // The monotonic clock's hold on the timeline, without sound: where it started.
    bool clock_started_ = false;
    Clock::time_point started_{};
    uint64_t machine_start_ = 0;
    // The sound device starts once the show is seen and its script has begun.
    bool seen_ = false;
    bool script_begun_ = false;
    bool starting_up_ = false; // a run after the first, before its script
    int steps_pending_ = 0;    // presses of `.` not yet run: each is one retrace
    std::deque<QueuedPicture> queue_;
    double offset_sum_ms_ = 0, offset_max_ms_ = 0;
    uint64_t offset_count_ = 0;
    Clock::time_point title_reset_{};
    bool title_changed_ = false;
    Clock::time_point seek_asked_{};
    std::vector<double> seek_ms_;
};

} // namespace retrace::frontends
