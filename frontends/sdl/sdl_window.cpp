#include "frontends/sdl/sdl_window.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>

#include "frontends/files/stop_signals.h"
#include "frontends/observers/screenshot.h"
#include "frontends/sdl/sdl_controls.h"
#include "frontends/sdl/sdl_library.h"
#include "frontends/viewer/overlay.h"
#include "pc/machine.h"

namespace retrace::frontends {

namespace {

// The timer clocks from `from` to `to` as wall time at the machine's rate.
std::chrono::nanoseconds wall_time_of(uint64_t from, uint64_t to) {
    const double seconds = static_cast<double>(to > from ? to - from : 0) / pc::timer_clock_hz;
    return std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1e9));
}

uint64_t locked_now(Host& machine) {
    std::lock_guard lock(machine.interrupt_lock);
    return machine.now;
}

// The largest whole multiple of 320x240 whose window, with its frame, fits in `usable`
// (a screen smaller than the page gets the page scaled down at 4:3).
SDL_Rect fitted_size(const SDL_Rect& usable, int frame_width, int frame_height) {
    const int room_w = std::max(1, usable.w - frame_width);
    const int room_h = std::max(1, usable.h - frame_height);
    const int scale = std::min(room_w / page_width, room_h / page_height);
    if (scale >= 1) return {0, 0, page_width * scale, page_height * scale};
    const int w = std::min(room_w, room_h * page_width / page_height);
    return {0, 0, std::max(1, w), std::max(1, w * page_height / page_width)};
}

} // namespace

bool Window::open(const RunOptions& options, std::string& error) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0"); // nearest neighbour
    // Sized and placed for the screen it opens on: the one with the pointer on it.
    const int display = display_with_the_pointer();
    SDL_Rect usable{0, 0, 1280, 960};
    if (SDL_GetDisplayUsableBounds(display, &usable) != 0) SDL_GetDisplayBounds(display, &usable);
    // The window manager's frame is not known before the window is framed: room is kept for
    // a title bar and thin borders.
    const SDL_Rect size = fitted_size(usable, 2 * 4, 32 + 4);
    window_ = SDL_CreateWindow("retrace", static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(display)),
                               static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(display)), size.w,
                               size.h, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window_) {
        error = std::string("cannot open a window: ") + SDL_GetError();
        return false;
    }
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (!renderer_) {
        error = std::string("cannot draw into the window: ") + SDL_GetError();
        return false;
    }
    // The 320x240 page fills the window at 4:3, with bars where the window is wider or taller.
    SDL_RenderSetLogicalSize(renderer_, page_width, page_height);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING,
                                 page_width, page_height);
    if (!texture_) {
        error = std::string("cannot create the picture texture: ") + SDL_GetError();
        return false;
    }
    if (options.fullscreen) toggle_fullscreen();
    viewer_.set_machine(std::string(options.machine.profile->name));
    viewer_.set_retrace_hz(options.machine.retrace_hz);
    loop_ = options.loop;
    soundtrack_ = options.mode == RunMode::soundtrack;
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0) {
        refresh_hz_ = static_cast<uint32_t>(mode.refresh_rate);
    } else {
        refresh_hz_ = options.machine.retrace_hz;
    }
    return true;
}

int Window::display_with_the_pointer() {
    int x = 0, y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    const SDL_Point pointer{x, y};
    for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i) {
        SDL_Rect bounds;
        if (SDL_GetDisplayBounds(i, &bounds) == 0 && SDL_PointInRect(&pointer, &bounds)) return i;
    }
    return 0;
}

Window::~Window() {
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
}

int Window::scene() const {
    const Show* s = session_->show();
    return s ? s->observe.scene_number : 0;
}

std::chrono::nanoseconds Window::display_period() const {
    return std::chrono::nanoseconds(1'000'000'000 / std::max<uint32_t>(1, refresh_hz_));
}

// The show's retrace wait: the picture on screen once its sound is heard, at the display's
// pace, the keys answered, and paused, the show held here. Then, without sound, the
// monotonic clock moves the timeline on (with sound the device does).
void Window::wait_retrace(Host& machine) {
    // The song alone has no script to start the device at: it starts at the first retrace
    // wait, where the player has begun (the start-up before it ran in virtual time).
    if (soundtrack_ && audio_ && !audio_->started()) start_sound(locked_now(machine));
    pc::vga_scanout(machine.vga, picture_.data());
    SDL_UpdateTexture(texture_, nullptr, picture_for_the_sound(machine), page_width * 2);
    if (const Show* s = session_->show())
        viewer_.note_frames(session_->show_seconds(), s->observe.frames_presented);
    learn_the_timeline();
    draw();
    keep_to_the_display_rate();
    handle_events(machine);
    stand_while_paused(machine);
    last_retrace_ = Clock::now();
    if (title_changed_ && last_retrace_ >= title_reset_) {
        SDL_SetWindowTitle(window_, "retrace");
        title_changed_ = false;
    }
    if (device_moves_time()) return;
    follow_the_monotonic_clock(machine);
}

// With sound, the picture nearest in time to the sound being heard, from the queue of the
// pictures drawn; without, the one just drawn.
const Pixel* Window::picture_for_the_sound(Host& machine) {
    // The picture scanned out now is the one the headless run shows at the next retrace.
    const uint64_t drawn_retrace = session_->run_retraces() + 1;
    if (!device_moves_time()) {
        queue_.clear();
        shown_retrace_ = drawn_retrace;
        return picture_.data();
    }
    if (queue_.size() < 8) queue_.push_back({picture_, locked_now(machine), drawn_retrace});
    uint64_t heard = audio_->sound_clock();
    auto distance = [&heard](uint64_t clock) {
        return clock > heard ? clock - heard : heard - clock;
    };
    auto nearest = [&] {
        while (queue_.size() > 1 && distance(queue_[1].clock) <= distance(queue_[0].clock))
            queue_.pop_front();
    };
    nearest();
    // A picture is not shown before its sound. At the first picture (nothing older to show)
    // and after the show has been busy for longer than a frame (the older picture as far
    // behind the sound as the new one is ahead of it), what the window shows stays until the
    // sound reaches the next picture: the resampler's delay at most.
    const uint64_t half_frame = pc::timer_clock_hz / (2 * std::max<uint32_t>(1, refresh_hz_));
    if (distance(queue_.front().clock) > half_frame) {
        const auto next = std::find_if(queue_.begin(), queue_.end(),
                                       [&](const QueuedPicture& q) { return q.clock > heard; });
        const uint64_t due = next == queue_.end() ? 0 : next->clock - half_frame;
        if (due > heard) audio_->wait_for_sound(due, Clock::now() + std::chrono::milliseconds(50));
        heard = audio_->sound_clock();
        nearest();
    }
    const double offset_ms =
        (static_cast<double>(queue_.front().clock) - static_cast<double>(heard)) * 1000.0 /
        pc::timer_clock_hz;
    offset_sum_ms_ += std::abs(offset_ms);
    offset_max_ms_ = std::max(offset_max_ms_, std::abs(offset_ms));
    ++offset_count_;
    shown_retrace_ = queue_.front().retrace;
    return queue_.front().pixels.data();
}

// Without vsync (a hidden window, a driver that ignores it) the present returns at once;
// keep to the display's rate so the show neither races nor spins.
void Window::keep_to_the_display_rate() {
    const auto period = display_period();
    if (last_retrace_ != Clock::time_point{} && Clock::now() - last_retrace_ < period / 2)
        std::this_thread::sleep_until(last_retrace_ + period);
    last_retrace_ = Clock::now();
}

// Paused, the show waits here: the picture stays (the overlay over it goes on being drawn)
// and time stands still until Space, a step, Esc or the window's closing.
void Window::stand_while_paused(Host& machine) {
    const auto period = std::chrono::duration_cast<std::chrono::milliseconds>(display_period());
    while (viewer_.paused() && !end_requested_) {
        // Presses of `.` come quicker than steps are shown: each one counts, one a retrace.
        if (steps_pending_ > 0) {
            --steps_pending_;
            step(machine);
            break;
        }
        wait_for_events(machine, std::max(period, std::chrono::milliseconds(1)));
        draw();
    }
}

// Without sound the monotonic clock is the timeline, from where it last started (the first
// retrace, a pause, a landing, the device lost).
void Window::follow_the_monotonic_clock(Host& machine) {
    std::lock_guard lock(machine.interrupt_lock);
    if (!clock_started_) {
        clock_started_ = true;
        started_ = last_retrace_;
        machine_start_ = machine.now;
    }
    const double elapsed = std::chrono::duration<double>(last_retrace_ - started_).count();
    machine.advance_to(machine_start_ + static_cast<uint64_t>(elapsed * pc::timer_clock_hz));
}

// The show's processor busy on the PC of the period: the show's thread waits until the
// machine's time has reached `clock`, by the sound device's clock or, without one, by the
// monotonic clock. Before the device starts (the start-up) time moves on in virtual time but
// at the wall clock's pace, so that the start-up's pauses last as long as on that PC. The
// window answers its keys and closing meanwhile, and shows the screen as it stands.
void Window::pass_busy_time(Host& machine, uint64_t clock) {
    const auto begun = Clock::now();
    const uint64_t from = locked_now(machine);
    auto events_due = begun;
    while (!end_requested_) {
        const Clock::time_point due = move_busy_time(machine, clock, begun, from);
        if (locked_now(machine) >= clock) return;
        if (Clock::now() >= events_due) {
            events_due = Clock::now() + std::chrono::milliseconds(16);
            // With sound the picture on show waits for its sound (wait_retrace); without,
            // the screen as the monitor shows it now (the start-up's text mode at first).
            if (!device_moves_time()) {
                pc::vga_scanout(machine.vga, picture_.data());
                SDL_UpdateTexture(texture_, nullptr, picture_.data(), page_width * 2);
            }
            draw();
            handle_events(machine);
        }
        const Clock::time_point until = std::min(events_due, due);
        if (device_moves_time())
            audio_->wait_for_callback(until);
        else
            std::this_thread::sleep_until(until);
    }
}

// Moves the machine on towards `clock` by whatever paces it now; returns when, by the wall
// clock, it will be there (max: the sound device's callbacks move it, or the show stands
// paused).
Window::Clock::time_point Window::move_busy_time(Host& machine, uint64_t clock,
                                                 Clock::time_point begun, uint64_t from) {
    if (device_moves_time() || viewer_.paused()) return Clock::time_point::max();
    if (audio_ && (!audio_->started() || starting_up_)) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - begun).count();
        const auto due = from + static_cast<uint64_t>(elapsed * pc::timer_clock_hz);
        pc::pass_virtual_time(machine, std::min(clock, due));
        return begun + wall_time_of(from, clock);
    }
    std::lock_guard lock(machine.interrupt_lock);
    if (!clock_started_) {
        clock_started_ = true;
        started_ = Clock::now();
        machine_start_ = machine.now;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
    machine.advance_to(
        std::min(clock, machine_start_ + static_cast<uint64_t>(elapsed * pc::timer_clock_hz)));
    return started_ + wall_time_of(machine_start_, clock);
}

// The sound device starts at the machine's `clock` once the show is seen and its script has
// begun: the start-up before the script runs in virtual time, as in a headless run, so that
// the seeker's first snapshot is one a seek can go back to.
void Window::start_sound(uint64_t clock) {
    if (!audio_ || audio_->started()) return;
    audio_->discard_until(clock);
    audio_->start(clock);
}

void Window::seen_from(Host&, uint64_t clock) {
    seen_ = true;
    if (script_begun_) start_sound(clock);
}

void Window::script_step(Show& s, int step) {
    if (step != 0) return;
    script_begun_ = true;
    if (seen_ && audio_ && !audio_->started()) start_sound(s.host.now);
    if (std::exchange(starting_up_, false)) {
        // The sound goes on from the script's start, as after a landing.
        {
            std::lock_guard lock(s.host.interrupt_lock);
            audio_->output()->skip_to(s.host.now);
            audio_->landed(viewer_.paused());
            clock_started_ = false;
        }
        // The device moves the machine again (not under the machine's lock: the callback
        // takes its own lock first).
        audio_->lock(false);
    }
}

// A run after the first (--loop): its start-up passes in virtual time, as the first run's
// does before the device starts, so that its script begins where a run from power-on begins
// it (with the device moving the machine meanwhile, the music would run ahead by the
// start-up's wall time, and the run's pictures come late by as much). The device plays
// silence until the script begins.
void Window::run_begins(Show&) {
    if (!(audio_ && audio_->running())) return;
    audio_->fade_out_for_seek(); // the device lets go of the machine, and plays the fade
    starting_up_ = true;
}

// While --from runs on unseen: the sound is taken and dropped now and then, and Esc and the
// window's closing work.
void Window::unseen_retrace(Host& machine) {
    if (machine.retraces_done % 32 != 0) return;
    if (audio_) audio_->discard_until(machine.now);
    handle_events(machine);
}

// Closing the window, Ctrl+C and SIGTERM end the show the way Esc does (the session holds
// the key from now on).
void Window::request_end(Host& machine) {
    end_requested_ = true;
    if (viewer_.paused()) apply_control(machine, Control::pause);
    session_->request_stop();
}

void Window::handle_events(Host& machine) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) handle_event(machine, event);
    // SIGHUP and the signals whose default ends the program (SDL takes only SIGINT and
    // SIGTERM, as a quit event): the show ends as by Esc, paused or not, and the front end
    // then keeps or takes back the files by the signal's kind.
    if (stop_signal_received() && !end_requested_) request_end(machine);
}

// The events that come within `timeout`, or none: returns at the first one, with the rest
// already queued.
void Window::wait_for_events(Host& machine, std::chrono::milliseconds timeout) {
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, static_cast<int>(timeout.count())))
        handle_event(machine, event);
    handle_events(machine);
}

void Window::handle_event(Host& machine, const SDL_Event& event) {
    switch (event.type) {
    case SDL_QUIT:
        request_end(machine);
        break;
    case SDL_AUDIODEVICEREMOVED:
        if (audio_ && audio_->running() && event.adevice.which == audio_->device() &&
            !event.adevice.iscapture) {
            // The timeline moves on by the monotonic clock from where the sound stopped.
            audio_->mark_lost();
            std::cerr << "retrace: the audio device was lost; the show goes on without sound\n";
            std::lock_guard lock(machine.interrupt_lock);
            clock_started_ = false;
        }
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        handle_key(machine, event.key);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEWHEEL:
    case SDL_MOUSEMOTION:
        handle_mouse(machine, event);
        break;
    default:
        break;
    }
}

void Window::handle_key(Host& machine, const SDL_KeyboardEvent& event) {
    const bool down = event.type == SDL_KEYDOWN;
    const KeyMeaning key = sdl_key_meaning(event.keysym);
    // Esc in full screen leaves full screen first, as a video player's does; the show does
    // not see that press, nor its release.
    if (key.scan_code == pc::scan_escape) {
        if (down && !event.repeat && fullscreen_) {
            toggle_fullscreen();
            escape_taken_ = true;
            return;
        }
        if (escape_taken_) {
            if (!down) escape_taken_ = false;
            return;
        }
    }
    if (down && key.control != Control::none && (!event.repeat || control_repeats(key.control)))
        apply_control(machine, key.control);
    // Esc ends a paused show too: the show has to run to see the key.
    if (down && key.scan_code == pc::scan_escape && viewer_.paused())
        apply_control(machine, Control::pause);
    if (key.scan_code != 0 && !event.repeat) {
        std::lock_guard lock(machine.interrupt_lock);
        pc::keyboard_event(machine.keyboard, key.scan_code, down);
    }
}

// A click pauses and plays; a double click toggles full screen (its first click's pause
// taken back); the wheel seeks by 5 s. Moving the pointer shows it again.
void Window::handle_mouse(Host& machine, const SDL_Event& event) {
    switch (event.type) {
    case SDL_MOUSEBUTTONDOWN:
        if (event.button.button != SDL_BUTTON_LEFT) return;
        apply_control(machine, Control::pause);
        if (event.button.clicks == 2) apply_control(machine, Control::fullscreen);
        return;
    case SDL_MOUSEWHEEL: {
        const int up =
            event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
        if (up != 0) apply_control(machine, up > 0 ? Control::forward_5s : Control::back_5s);
        return;
    }
    case SDL_MOUSEMOTION:
        pointer_moved_ = Clock::now();
        if (!pointer_shown_) {
            SDL_ShowCursor(SDL_ENABLE);
            pointer_shown_ = true;
        }
        return;
    default:
        return;
    }
}

void Window::hide_the_idle_pointer() {
    if (pointer_shown_ && Clock::now() - pointer_moved_ >= pointer_idle) {
        SDL_ShowCursor(SDL_DISABLE);
        pointer_shown_ = false;
    }
}

void Window::apply_control(Host& machine, Control control) {
    const ControlOutcome out = viewer_.apply(control, position(), wall_seconds());
    if (out.pause_changed) {
        if (audio_) audio_->hold(viewer_.paused());
        SDL_SetWindowTitle(window_, viewer_.paused() ? "retrace - paused" : "retrace");
        // Without sound the clock starts again from where the show stood.
        std::lock_guard lock(machine.interrupt_lock);
        clock_started_ = false;
    }
    if (out.volume_changed && audio_) audio_->set_level(viewer_.volume().gain());
    if (out.toggle_fullscreen) toggle_fullscreen();
    if (out.screenshot) save_screenshot();
    if (out.step) ++steps_pending_;
    if (out.seek && !seek(*out.seek)) viewer_.seek_unavailable(wall_seconds());
}

// Called from inside the retrace wait, on the show's thread: the sound's fade out is left to
// the device, which lets go of the machine, and the seek runs while it plays; the seek does
// not return here, and the show goes on from the landing, through landed(), once the fade has
// played too. Not before the script has begun (nothing to go back to), nor while --from runs
// on unseen.
bool Window::seek(const SeekRequest& request) {
    if (!session_->can_seek()) return false;
    // Standing on the last picture already: nothing to run.
    if (request.to_the_end && request.scene == 0 && request.target_retrace + 1 == shown_retrace_ &&
        viewer_.paused() && !loop_) {
        viewer_.stop_at_the_end(wall_seconds());
        return true;
    }
    seek_asked_ = Clock::now();
    seeking_the_end_ = request.to_the_end;
    if (audio_ && audio_->running()) audio_->fade_out_for_seek();
    if (request.scene > 0) session_->seek_to_scene(request.scene);
    session_->seek_to_retrace(request.target_retrace);
}

void Window::landed(Host& machine) {
    if (audio_ && audio_->running()) audio_->wait_for_fade();
    seek_ms_.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - seek_asked_).count());
    queue_.clear(); // pictures of the timeline left behind
    learn_scene_starts();
    if (const std::optional<uint64_t> end = session_->end_retrace()) viewer_.learn_end(*end);
    // On the show's last picture the show stands, paused (with --loop it plays on into the
    // next run).
    const bool at_the_end = session_->landed_at_the_end() || seeking_the_end_;
    if (at_the_end && !loop_) {
        viewer_.stop_at_the_end(wall_seconds());
        SDL_SetWindowTitle(window_, "retrace - paused");
    }
    {
        std::lock_guard lock(machine.interrupt_lock);
        if (audio_ && audio_->running()) audio_->landed(viewer_.paused());
        clock_started_ = false; // without sound the clock goes on from the landing
    }
    last_retrace_ = Clock::now();
}

// The scene starts the session has seen are the exact ones of this run (or within a
// retrace, where the platform's clock passed them).
void Window::learn_scene_starts() {
    for (int scene = 1; scene <= 13; ++scene)
        if (const auto start = session_->scene_start_retrace(scene))
            viewer_.learn_scene_start(scene, *start);
}

void Window::learn_the_timeline() {
    if (!timeline_.valid() ||
        timeline_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    const ShowTimeline timeline = std::exchange(timeline_, {}).get();
    for (int scene = 1; scene <= 13; ++scene) {
        const auto step = static_cast<size_t>(script_step_of_scene(scene));
        if (timeline.reached[step]) viewer_.learn_scene_start(scene, timeline.step_retrace[step]);
    }
    if (timeline.ended) viewer_.learn_end(timeline.last_retrace);
    learn_scene_starts();
}

double Window::shown_seconds() const {
    const uint64_t hz = std::max<uint32_t>(1, viewer_.scenes().retrace_hz);
    return static_cast<double>(shown_retrace_ > 0 ? shown_retrace_ - 1 : 0) /
           static_cast<double>(hz);
}

// While paused: one retrace period of time, unheard; the show then draws what is due.
void Window::step(Host& machine) {
    const uint32_t hz = std::max<uint32_t>(1, machine.config.retrace_hz);
    if (audio_ && audio_->running()) {
        audio_->step(AudioOut::rate_hz / hz);
        return;
    }
    std::lock_guard lock(machine.interrupt_lock);
    machine.advance_to(machine.now + pc::timer_clock_hz / hz);
    clock_started_ = false;
}

// The texture holds the picture on show; the overlay goes over it in the window's own pixels.
void Window::draw() {
    hide_the_idle_pointer();
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    draw_overlay();
    SDL_RenderPresent(renderer_);
}

void Window::draw_overlay() {
    const OverlayView view = viewer_.overlay(shown_seconds(), scene(), wall_seconds());
    if (!view.visible) return;
    int width = 0, height = 0;
    if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0) return;
    const std::vector<OverlayRect> rects = overlay_layout(view, width, height);
    SDL_RenderSetLogicalSize(renderer_, 0, 0);
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
    for (const OverlayRect& r : rects) {
        switch (r.shade) {
        case OverlayShade::panel:
            SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 176);
            break;
        case OverlayShade::track:
            SDL_SetRenderDrawColor(renderer_, 96, 96, 96, 255);
            break;
        case OverlayShade::bar:
            SDL_SetRenderDrawColor(renderer_, 255, 176, 48, 255);
            break;
        case OverlayShade::text:
            SDL_SetRenderDrawColor(renderer_, 236, 236, 236, 255);
            break;
        }
        const SDL_Rect rect{r.x, r.y, r.w, r.h};
        SDL_RenderFillRect(renderer_, &rect);
    }
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
    SDL_RenderSetLogicalSize(renderer_, page_width, page_height);
}

void Window::toggle_fullscreen() {
    fullscreen_ = !fullscreen_;
    SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    // Into full screen the pointer goes at once (until it moves).
    if (fullscreen_) pointer_moved_ = Clock::now() - pointer_idle;
}

// F12: the 320x240 picture as a PNG in the current folder; its name shows in the title bar
// for a few seconds. The sound runs on in its own thread meanwhile.
void Window::save_screenshot() {
    std::string error;
    if (const std::string name = observers::save_screenshot(picture_.data(), error);
        !name.empty()) {
        set_title("retrace - saved " + name, true);
    } else {
        set_title("retrace - " + error, true);
        std::cerr << "retrace: " << error << "\n";
    }
}

void Window::set_title(const std::string& title, bool for_a_while) {
    SDL_SetWindowTitle(window_, title.c_str());
    title_changed_ = for_a_while;
    if (for_a_while) title_reset_ = Clock::now() + std::chrono::seconds(3);
}

void Window::report_seeks() const {
    if (seek_ms_.empty()) return;
    std::vector<double> sorted = seek_ms_;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    const auto tenths = [](double ms) { return std::round(ms * 10) / 10; };
    std::cerr << "retrace: " << n << (n == 1 ? " seek" : " seeks") << ": median " << tenths(median)
              << " ms, worst " << tenths(sorted.back()) << " ms (in order:";
    for (const double ms : seek_ms_) std::cerr << " " << std::lround(ms);
    std::cerr << ")\n";
}

void Window::report_sync() const {
    if (offset_count_ == 0) return;
    std::cerr << "retrace: picture against sound over " << offset_count_ << " frames: mean "
              << offset_sum_ms_ / static_cast<double>(offset_count_) << " ms, largest "
              << offset_max_ms_ << " ms\n";
}

} // namespace retrace::frontends
