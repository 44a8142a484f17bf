// The window front end. The show runs in this thread; SDL's window, renderer and events are
// touched only here. Time: when the audio device is open, its callback advances the
// machine's timeline by exactly the samples it is asked for (the show's interrupts and the
// chip run there); otherwise the retrace wait advances it by the monotonic clock.
#include "frontends/sdl/sdl_frontend.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "frontends/audio_out.h"
#include "frontends/observers/frame_log.h"
#include "frontends/observers/music_trace.h"
#include "frontends/observers/screenshot.h"
#include "frontends/overlay.h"
#include "frontends/program.h"
#include "frontends/sdl/sdl_controls.h"
#include "frontends/sdl/sdl_library.h"
#include "frontends/seeker.h"
#include "frontends/sound_gain.h"
#include "frontends/viewer.h"
#include "pc/machine.h"
#include "runner/show.h"

namespace retrace::frontends {

namespace {

using Clock = std::chrono::steady_clock;

// The sound device. Its callback is the show's interrupt context: asked for N frames, it
// advances the machine's timeline by exactly N frames' worth of timer clocks (running the
// timer interrupts, the player and the chip on the way) and hands out what the chip made.
class Audio {
  public:
    static constexpr int device_frames = 256; // 5.3 ms a callback: the music clock's grain

    bool open(Host& machine, std::string& error) {
        machine_ = &machine;
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            error = SDL_GetError();
            return false;
        }
        out_ = std::make_unique<AudioOut>(machine);
        SDL_AudioSpec want{};
        want.freq = AudioOut::rate_hz;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = device_frames;
        want.callback = callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) {
            error = SDL_GetError();
            out_.reset();
            return false;
        }
        return true;
    }
    // The device's clock starts at the machine's `clock`: the first callback's samples are
    // the sound from there on (--from starts the sound only where its scene starts).
    void start(uint64_t clock) {
        start_clock_ = clock;
        started_ = true;
        SDL_PauseAudioDevice(device_, 0);
    }
    bool started() const { return started_; }
    // Before start(): the sound up to `clock` is taken and dropped (the unseen part of --from).
    void discard_until(uint64_t clock) { out_->skip_until(clock); }
    void close() {
        if (device_) SDL_CloseAudioDevice(device_);
        device_ = 0;
        out_.reset();
    }
    ~Audio() { close(); }
    bool running() const { return device_ != 0 && started_ && !lost_.load(); }
    // The sound path, for the seeker to mark and put back.
    AudioOut* output() const { return out_.get(); }
    // The seeker's hold: the callback does not run while the device is locked.
    void lock(bool on) {
        if (device_ == 0) return;
        if (on)
            SDL_LockAudioDevice(device_);
        else
            SDL_UnlockAudioDevice(device_);
    }
    // The timer clock of the sound that has just left the callback.
    uint64_t sound_clock() const {
        return out_ ? out_->stream_clock(start_clock_, frames_.load()) : start_clock_;
    }
    void mark_lost() { lost_ = true; }
    SDL_AudioDeviceID device() const { return device_; }

    // The viewer's controls. The level (a factor) and the pause take effect over the next
    // buffer, as a fade; once the sound has faded out, a paused device plays silence and the
    // timeline stands still. A step runs `frames` more of it while paused, unheard.
    void set_level(float gain) { level_ = gain; }
    void hold(bool paused) { hold_ = paused; }
    // Before a seek: holds the sound and returns once it has faded out (or after 100 ms,
    // should the callback not come), so that the device plays silence while it is locked.
    void fade_out() {
        hold_ = true;
        const auto give_up = Clock::now() + std::chrono::milliseconds(100);
        while (!faded_.load() && running() && Clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // After a seek has landed (with the machine's interrupt lock held): the stream goes on
    // from where the seeker left it, the sound of the machine's time from there on, and fades
    // in unless the show is paused.
    void landed(bool paused) {
        start_clock_ = 0;
        frames_ = out_ ? out_->frames_out() : 0;
        hold_ = paused;
    }
    // Returns when the callback has run the step (or after 100 ms, should it not come).
    void step(uint64_t frames) {
        const uint64_t before = steps_done_.load();
        step_frames_ = frames;
        const auto give_up = Clock::now() + std::chrono::milliseconds(100);
        while (steps_done_.load() == before && running() && Clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

  private:
    static void callback(void* userdata, Uint8* stream, int bytes) {
        auto& self = *static_cast<Audio*>(userdata);
        const size_t frames = static_cast<size_t>(bytes) / 4;
        auto* samples = reinterpret_cast<int16_t*>(stream);
        std::lock_guard lock(self.machine_->interrupt_lock);
        if (self.hold_.load() && self.gain_.silent()) {
            self.faded_ = true;
            std::memset(stream, 0, static_cast<size_t>(bytes));
            if (const uint64_t step = self.step_frames_.exchange(0)) {
                self.stepped_.resize(2 * step);
                self.run(self.stepped_.data(), step);
                ++self.steps_done_;
            }
            return;
        }
        self.faded_ = false;
        self.gain_.set_target(self.hold_.load() ? 0.0f : self.level_.load());
        self.run(samples, frames);
        self.gain_.apply(samples, frames);
    }
    // Advances the timeline by exactly `frames` and takes what the chip made meanwhile.
    void run(int16_t* samples, size_t frames) {
        Host& m = *machine_;
        const uint64_t total = frames_.load() + frames;
        const uint64_t target = AudioOut::clock_after(start_clock_, total);
        if (target > m.now) m.advance_to(target);
        out_->pull(samples, frames);
        frames_ = total;
    }

    Host* machine_ = nullptr;
    std::unique_ptr<AudioOut> out_;
    SDL_AudioDeviceID device_ = 0;
    std::atomic<uint64_t> frames_{0};
    uint64_t start_clock_ = 0;
    std::atomic<bool> lost_{false};
    SoundGain gain_;
    std::atomic<float> level_{1.0f};
    std::atomic<bool> hold_{false};
    std::atomic<bool> faded_{false}; // the last buffer was silence, held
    bool started_ = false;
    std::atomic<uint64_t> step_frames_{0};
    std::atomic<uint64_t> steps_done_{0};
    std::vector<int16_t> stepped_;
};

class Window final : public pc::RetraceDriver, public SeekEngine {
  public:
    bool open(const RunOptions& options, std::string& error);
    ~Window() override;
    void wait_retrace(Host& machine) override;
    void pass_busy_time(Host& machine, uint64_t clock) override;
    void attach_audio(Audio* audio) { audio_ = audio; }
    // --from: until the scene number reaches `scene` (or, for a time, until `retrace` has
    // passed), time moves on in virtual time, unseen and without waiting; then the window and
    // the sound take over from that moment.
    void seek_to(int scene, uint64_t retrace) {
        seek_scene_ = scene;
        seek_retrace_ = retrace;
        seeking_ = true;
    }
    // The scene number and the frames presented of the run that has begun (each run of
    // --loop has its own Show).
    void watch_show(const Observation* observe) { observe_ = observe; }
    bool seeking() const { return seeking_; }
    // Where live play began (0 without --from), for --seconds.
    uint64_t live_clock() const { return live_clock_; }
    // The offset between each presented picture's time and the sound leaving the callback.
    void report_sync() const;
    // Each run of the program: where it begins on the machine's timeline (the show time the
    // overlay and the seeking keys count from), and its seeker (null: no seeking).
    void begin_run(Host& machine, Seeker* seeker);
    // The seeking engine's side in the window (the seeker's hooks).
    bool seek(const SeekRequest& request) override;
    void landed(Host& machine);
    static void on_script_step(Show& s, int step, void* window);
    // RETRACE_SEEK_REPORT: how long each seek took, from the key to the landing.
    void report_seeks() const;

  private:
    void save_screenshot();
    void handle_events(Host& machine);
    void toggle_fullscreen();
    void request_end(Host& machine);
    void apply_control(Host& machine, Control control);
    void draw(Host& machine);
    void draw_overlay(Host& machine);
    void step(Host& machine);
    double wall_seconds() const {
        return std::chrono::duration<double>(Clock::now() - opened_).count();
    }
    double show_seconds(Host& machine) const;
    int scene() const { return observe_ ? observe_->scene_number : 0; }

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    std::vector<Pixel> picture_ = std::vector<Pixel>(page_pixels);
    bool fullscreen_ = false;
    bool end_requested_ = false;
    uint32_t refresh_hz_ = 60;
    Clock::time_point started_{};
    Clock::time_point last_retrace_{};
    bool clock_started_ = false;
    uint64_t machine_start_ = 0;
    Audio* audio_ = nullptr;
    // Pictures wait here until their sound is heard: the resampler holds the sound back by a
    // fixed few milliseconds, and the picture is held back by the same amount.
    struct QueuedPicture {
        std::vector<Pixel> pixels;
        uint64_t clock = 0;
    };
    std::deque<QueuedPicture> queue_;
    double offset_sum_ms_ = 0, offset_max_ms_ = 0;
    uint64_t offset_count_ = 0;
    Clock::time_point title_reset_{};
    bool title_changed_ = false;
    const Observation* observe_ = nullptr;
    int seek_scene_ = 0;
    uint64_t seek_retrace_ = 0;
    bool seeking_ = false;
    uint64_t live_clock_ = 0;
    Viewer viewer_;
    uint64_t run_origin_ = 0; // the machine's clock where this run of the show began
    Clock::time_point opened_ = Clock::now();
    bool step_pending_ = false;
    // SEEK ENGINE: the window itself, while a seeker runs the script; a seeking key says
    // "seeking not available" without one (see apply_control).
    SeekEngine* seek_engine_ = nullptr;
    Seeker* seeker_ = nullptr;
    uint64_t run_origin_retrace_ = 0; // the machine's retraces where this run began
    Clock::time_point seek_asked_{};
    std::vector<double> seek_ms_;
};

bool Window::open(const RunOptions& options, std::string& error) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0"); // nearest neighbour
    SDL_Rect usable{0, 0, 1280, 960};
    SDL_GetDisplayUsableBounds(0, &usable);
    const int scale = std::max(1, std::min(usable.w / page_width, usable.h / page_height));
    window_ = SDL_CreateWindow("retrace", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               page_width * scale, page_height * scale,
                               SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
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
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0) {
        refresh_hz_ = static_cast<uint32_t>(mode.refresh_rate);
    } else {
        refresh_hz_ = options.machine.retrace_hz;
    }
    return true;
}

Window::~Window() {
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
}

void Window::toggle_fullscreen() {
    fullscreen_ = !fullscreen_;
    SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

// Closing the window, Ctrl+C and SIGTERM end the show the way ESC does: the key is held in
// the key-state table, and the pacer takes the way out on its next frame.
void Window::request_end(Host& machine) {
    end_requested_ = true;
    if (viewer_.paused()) apply_control(machine, Control::pause);
    if (!machine.keyboard.hooked) throw StopRequested{};
    machine.keyboard.key_state[pc::scan_escape] = 1;
}

void Window::handle_events(Host& machine) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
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
        case SDL_KEYUP: {
            const bool down = event.type == SDL_KEYDOWN;
            const KeyMeaning key = sdl_key_meaning(event.key.keysym);
            if (down && key.control != Control::none &&
                (!event.key.repeat || control_repeats(key.control)))
                apply_control(machine, key.control);
            // Esc ends a paused show too: the show has to run to see the key.
            if (down && key.scan_code == pc::scan_escape && viewer_.paused())
                apply_control(machine, Control::pause);
            if (key.scan_code != 0 && !event.key.repeat) {
                std::lock_guard lock(machine.interrupt_lock);
                pc::keyboard_event(machine.keyboard, key.scan_code, down);
            }
            break;
        }
        default:
            break;
        }
    }
    if (end_requested_ && machine.keyboard.hooked) machine.keyboard.key_state[pc::scan_escape] = 1;
}

// Counted from the start of this run of the show (--loop runs it again on the same timeline).
double Window::show_seconds(Host& machine) const {
    std::lock_guard lock(machine.interrupt_lock);
    return static_cast<double>(machine.now - run_origin_) / pc::timer_clock_hz;
}

void Window::apply_control(Host& machine, Control control) {
    const ControlOutcome out =
        viewer_.apply(control, show_seconds(machine), scene(), wall_seconds());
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
    if (out.step) step_pending_ = true;
    if (out.seek) {
        // SEEK ENGINE: the one place a seeking key reaches the engine.
        if (!seek_engine_ || !seek_engine_->seek(*out.seek))
            viewer_.seek_unavailable(wall_seconds());
    }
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
void Window::draw(Host& machine) {
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    draw_overlay(machine);
    SDL_RenderPresent(renderer_);
}

void Window::draw_overlay(Host& machine) {
    const OverlayView view = viewer_.overlay(show_seconds(machine), scene(), wall_seconds());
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

// F12: the 320x240 picture as a PNG in the current folder; its name shows in the title bar
// for a few seconds. The sound runs on in its own thread meanwhile.
void Window::save_screenshot() {
    std::string error;
    std::string title;
    if (const std::string name = observers::save_screenshot(picture_.data(), error);
        !name.empty()) {
        title = "retrace - saved " + name;
    } else {
        title = "retrace - " + error;
        std::cerr << "retrace: " << error << "\n";
    }
    SDL_SetWindowTitle(window_, title.c_str());
    title_reset_ = Clock::now() + std::chrono::seconds(3);
    title_changed_ = true;
}

void Window::begin_run(Host& machine, Seeker* seeker) {
    seeker_ = seeker;
    seek_engine_ = seeker ? this : nullptr;
    std::lock_guard lock(machine.interrupt_lock);
    run_origin_ = machine.now; // --loop: the show starts again, on the same timeline
    run_origin_retrace_ = machine.retraces_done;
}

// Called from inside the retrace wait, on the show's thread: the sound fades out, the device
// is held (the seeker locks it) and the seek does not return here; the show goes on from the
// landing, through landed().
bool Window::seek(const SeekRequest& request) {
    // Not before the script has begun (the seeker has nothing to go back to), nor while --from
    // runs on unseen (to a scene or a time); from there on, as in any run.
    if (!seeker_ || seeker_->snapshot_count() == 0 || seeking_) return false;
    seek_asked_ = Clock::now();
    if (audio_ && audio_->running()) audio_->fade_out();
    seeker_->seek_to_retrace(run_origin_retrace_ +
                             seeker_->retrace_of_seconds(request.target_seconds));
}

void Window::landed(Host& machine) {
    seek_ms_.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - seek_asked_).count());
    queue_.clear(); // pictures of the timeline left behind
    {
        std::lock_guard lock(machine.interrupt_lock);
        if (audio_ && audio_->running()) audio_->landed(viewer_.paused());
        clock_started_ = false; // without sound the clock goes on from the landing
    }
    // The scene starts the seeker has seen on the way are the exact ones of this run.
    const double hz = std::max<uint32_t>(1, machine.config.retrace_hz);
    for (int scene = 2; scene <= 13; ++scene) {
        const uint64_t start = seeker_->scene_start_retrace(scene); // 0: not seen yet
        if (start <= run_origin_retrace_) continue;
        viewer_.learn_scene_start(scene, static_cast<double>(start - run_origin_retrace_) / hz);
    }
    last_retrace_ = Clock::now();
}

// The script's steps, after the seeker has taken its snapshot there. The sound device starts
// at the first one: the start-up before it runs in virtual time, as in a headless run, so that
// the seeker's first snapshot is one a seek can go back to.
void Window::on_script_step(Show& s, int step, void* window) {
    auto& self = *static_cast<Window*>(window);
    if (step == 0 && self.audio_ && !self.audio_->started() && !self.seeking_) {
        self.audio_->discard_until(s.host.now);
        self.audio_->start(s.host.now);
    }
}

void Window::report_seeks() const {
    if (seek_ms_.empty()) return;
    std::vector<double> sorted = seek_ms_;
    std::sort(sorted.begin(), sorted.end());
    std::cerr << "retrace: " << sorted.size() << " seeks: median " << sorted[sorted.size() / 2]
              << " ms, worst " << sorted.back() << " ms (in order:";
    for (const double ms : seek_ms_) std::cerr << " " << std::lround(ms);
    std::cerr << ")\n";
}

void Window::report_sync() const {
    if (offset_count_ == 0) return;
    std::cerr << "retrace: picture against sound over " << offset_count_ << " frames: mean "
              << offset_sum_ms_ / static_cast<double>(offset_count_) << " ms, largest "
              << offset_max_ms_ << " ms\n";
}

void Window::wait_retrace(Host& machine) {
    if (seeking_) {
        if (seek_scene_ > 0 ? scene() < seek_scene_ : machine.retraces_done < seek_retrace_) {
            pc::advance_to_next_retrace(machine);
            if (machine.retraces_done % 32 == 0) {
                if (audio_) audio_->discard_until(machine.now);
                handle_events(machine); // ESC and closing the window work while seeking
            }
            return;
        }
        seeking_ = false;
        live_clock_ = machine.now;
        if (audio_) {
            audio_->discard_until(machine.now);
            audio_->start(machine.now);
        }
    }
    pc::vga_scanout(machine.vga, picture_.data());
    const Pixel* shown = picture_.data();
    if (audio_ && audio_->running()) {
        uint64_t drawn = 0;
        {
            std::lock_guard lock(machine.interrupt_lock);
            drawn = machine.now;
        }
        if (queue_.size() < 8) queue_.push_back({picture_, drawn});
        uint64_t heard = audio_->sound_clock();
        // The picture nearest in time to the sound being heard.
        auto distance = [&heard](uint64_t clock) {
            return clock > heard ? clock - heard : heard - clock;
        };
        auto nearest = [&] {
            while (queue_.size() > 1 && distance(queue_[1].clock) <= distance(queue_[0].clock))
                queue_.pop_front();
        };
        nearest();
        // A picture is not shown before its sound. At the first picture (nothing older to
        // show) and after the show has been busy for longer than a frame (the older picture
        // as far behind the sound as the new one is ahead of it), what the window shows stays
        // until the sound reaches the next picture: the resampler's delay at most.
        const uint64_t half_frame = pc::timer_clock_hz / (2 * std::max<uint32_t>(1, refresh_hz_));
        if (distance(queue_.front().clock) > half_frame) {
            const auto next = std::find_if(queue_.begin(), queue_.end(),
                                           [&](const QueuedPicture& q) { return q.clock > heard; });
            const uint64_t due = next == queue_.end() ? 0 : next->clock - half_frame;
            const auto give_up = Clock::now() + std::chrono::milliseconds(50);
            while (due > heard && audio_->running() && Clock::now() < give_up) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                heard = audio_->sound_clock();
            }
            nearest();
        }
        shown = queue_.front().pixels.data();
        const double offset_ms =
            (static_cast<double>(queue_.front().clock) - static_cast<double>(heard)) * 1000.0 /
            pc::timer_clock_hz;
        offset_sum_ms_ += std::abs(offset_ms);
        offset_max_ms_ = std::max(offset_max_ms_, std::abs(offset_ms));
        ++offset_count_;
    } else {
        queue_.clear();
    }
    SDL_UpdateTexture(texture_, nullptr, shown, page_width * 2);
    if (observe_) viewer_.note_frames(show_seconds(machine), observe_->frames_presented);
    draw(machine);

    // Without vsync (a hidden window, a driver that ignores it) the present returns at once;
    // keep to the display's rate so the show neither races nor spins.
    const auto now = Clock::now();
    const auto period =
        std::chrono::nanoseconds(1'000'000'000 / std::max<uint32_t>(1, refresh_hz_));
    if (last_retrace_ != Clock::time_point{} && now - last_retrace_ < period / 2) {
        std::this_thread::sleep_until(last_retrace_ + period);
    }
    last_retrace_ = Clock::now();
    handle_events(machine);
    // Paused, the show waits here: the picture stays (the overlay over it goes on being
    // drawn) and time stands still until Space, a step, Esc or the window's closing.
    while (viewer_.paused() && !end_requested_) {
        std::this_thread::sleep_for(period);
        draw(machine);
        handle_events(machine);
        if (std::exchange(step_pending_, false)) {
            step(machine);
            break;
        }
    }
    last_retrace_ = Clock::now();
    if (title_changed_ && last_retrace_ >= title_reset_) {
        SDL_SetWindowTitle(window_, "retrace");
        title_changed_ = false;
    }
    if (audio_ && audio_->running()) return; // the sound device moves time on

    // Without sound the monotonic clock is the timeline.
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
// at the wall clock's pace, so that the start-up's pauses last as long as on that PC; --from
// runs on unseen at full speed. The window answers its keys and closing meanwhile.
void Window::pass_busy_time(Host& machine, uint64_t clock) {
    if (seeking_) {
        pc::pass_virtual_time(machine, clock);
        return;
    }
    const auto begun = Clock::now();
    uint64_t from = 0;
    {
        std::lock_guard lock(machine.interrupt_lock);
        from = machine.now;
    }
    auto events_due = begun;
    while (!end_requested_) {
        const bool device = audio_ && audio_->running();
        if (!device && !viewer_.paused()) {
            if (audio_ && !audio_->started()) {
                const double elapsed = std::chrono::duration<double>(Clock::now() - begun).count();
                const auto due = from + static_cast<uint64_t>(elapsed * pc::timer_clock_hz);
                pc::pass_virtual_time(machine, std::min(clock, due));
            } else {
                std::lock_guard lock(machine.interrupt_lock);
                if (!clock_started_) {
                    clock_started_ = true;
                    started_ = Clock::now();
                    machine_start_ = machine.now;
                }
                const double elapsed =
                    std::chrono::duration<double>(Clock::now() - started_).count();
                machine.advance_to(std::min(
                    clock, machine_start_ + static_cast<uint64_t>(elapsed * pc::timer_clock_hz)));
            }
        }
        {
            std::lock_guard lock(machine.interrupt_lock);
            if (machine.now >= clock) return;
        }
        if (Clock::now() >= events_due) {
            events_due = Clock::now() + std::chrono::milliseconds(16);
            // With sound the picture on show waits for its sound (wait_retrace); without,
            // the screen as the monitor shows it now (the start-up's text mode at first).
            if (!(audio_ && audio_->running())) {
                pc::vga_scanout(machine.vga, picture_.data());
                SDL_UpdateTexture(texture_, nullptr, picture_.data(), page_width * 2);
            }
            draw(machine);
            handle_events(machine);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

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

} // namespace

int run_sdl(const RunOptions& options, std::string* no_display_reason) {
    if (std::string missing; !load_sdl(missing)) {
        std::cerr << "retrace: " << missing << "\n";
        return 1;
    }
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
    int code = 1;
    {
        RunOptions run = options;
        bool card_configured = false;
        for (const std::string& e : run.machine.environment)
            card_configured |= pc::is_card_setting(e);
        auto machine = std::make_unique<Host>(run.machine);
        // No card configured (--silent, or no ULTRASND string): no sound device at all, and
        // the window paces the show by the monotonic clock.
        std::unique_ptr<Audio> audio;
        std::string audio_error;
        if (card_configured) {
            silence_alsa_errors();
            audio = std::make_unique<Audio>();
        }
        const bool sound = card_configured && audio->open(*machine, audio_error);
        if (card_configured && !sound) {
            // No device: the card is taken out, so the show runs silent on the host's timer.
            std::cerr << "retrace: no audio device (" << audio_error << "); the show runs silent\n";
            std::erase_if(run.machine.environment, pc::is_card_setting);
            audio.reset();
            machine = std::make_unique<Host>(run.machine);
        }
        auto window = std::make_unique<Window>();
        std::string error;
        if (!window->open(options, error)) {
            std::cerr << "retrace: " << error << "\n";
            window.reset();
            SDL_Quit();
            return 1;
        }
        machine->retrace_driver = window.get();
        window->attach_audio(audio.get());
        HeldBackText held_back;
        if (run.quiet) held_back.attach(*machine);
        // The frame log and the music trace, as in a headless run; the trace follows the player
        // from the first retrace wait on.
        std::unique_ptr<observers::FrameLog> frame_log;
        std::unique_ptr<observers::MusicTrace> trace;
        try {
            if (!run.log_frames_path.empty())
                frame_log = std::make_unique<observers::FrameLog>(run.log_frames_path);
            if (!run.trace_music_path.empty())
                trace = std::make_unique<observers::MusicTrace>(run.trace_music_path);
        } catch (const std::exception& e) {
            std::cerr << "retrace: " << e.what() << "\n";
            window.reset();
            SDL_Quit();
            return 1;
        }
        // Each run of the program has its Show and its seeker; the seeker wraps the hooks
        // set on the machine and the Show, so it is made after them (frontends/seeker.h).
        std::unique_ptr<Show> show;
        std::unique_ptr<Seeker> seeker;
        const FreshShow fresh_show = [&]() -> Show& {
            seeker.reset(); // gives the machine its hooks back
            show = std::make_unique<Show>(*machine);
            window->watch_show(&show->observe);
            if (frame_log) frame_log->watch(*show);
            show->observe.on_script_step = Window::on_script_step;
            show->observe.on_script_step_context = window.get();
            seeker = std::make_unique<Seeker>(*show, audio ? audio->output() : nullptr);
            if (audio) seeker->hold_audio = [a = audio.get()](bool hold) { a->lock(hold); };
            seeker->on_landed = [w = window.get(), m = machine.get()] { w->landed(*m); };
            window->begin_run(*machine, seeker.get());
            return *show;
        };
        struct CurrentSeeker final : ScriptRunner {
            std::unique_ptr<Seeker>* seeker = nullptr;
            [[noreturn]] void run_script() override { (*seeker)->Seeker::run_script(); }
        } script_runner;
        script_runner.seeker = &seeker;
        // --log-frames with --from: frames seen while seeking are not logged, as in a
        // headless run.
        if (frame_log) frame_log->hold(run.from_scene > 0);
        if (trace) {
            machine->before_retrace = [&trace, &show, attached = false](Host& m) mutable {
                if (attached) return;
                std::lock_guard lock(m.interrupt_lock);
                trace->attach(*show, m);
                attached = true;
            };
        }
        // Any length above 0 lasts at least until the first retrace.
        const uint64_t stop_clock =
            run.seconds > 0
                ? std::max<uint64_t>(1, static_cast<uint64_t>(run.seconds * pc::timer_clock_hz))
                : 0;
        if (stop_clock || frame_log) {
            machine->on_retrace = [stop_clock, w = window.get(), log = frame_log.get()](Host& m) {
                if (log) log->hold(w->seeking());
                std::lock_guard lock(m.interrupt_lock);
                if (stop_clock && !w->seeking() && m.now >= w->live_clock() + stop_clock)
                    throw StopRequested{};
            };
        }
        // Without --from the sound device starts at the script's first step.
        if (run.from_scene > 0 || run.from_retrace > 0)
            window->seek_to(run.from_scene, run.from_retrace);
        code = run_program(*machine, run, fresh_show, &script_runner);
        if (audio) audio->close(); // the callback no longer touches the machine
        window->begin_run(*machine, nullptr);
        seeker.reset();
        if (SDL_getenv("RETRACE_SYNC_REPORT")) window->report_sync();
        if (SDL_getenv("RETRACE_SEEK_REPORT")) window->report_seeks();
        machine->retrace_driver = nullptr;
        held_back.report(code);
        try {
            if (trace) trace->finish();
            if (frame_log) frame_log->finish();
        } catch (const std::exception& e) {
            std::cerr << "retrace: " << e.what() << "\n";
            code = 1;
        }
    }
    SDL_Quit();
    return code;
}

} // namespace retrace::frontends
