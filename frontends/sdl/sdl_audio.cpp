/*
 * Fills SDL's buffers by running the machine forward under its interrupt lock, or, while a seek
 * has detached it, from a prepared fade and then silence. The show's thread steers the callback
 * through atomics and fill_mutex_, and waits on wake_ for values the callback changes. Where both
 * locks are held, fill_mutex_ is taken before interrupt_lock; keep that order, or the two threads
 * can deadlock.
 */
#include "frontends/sdl/sdl_audio.h"

#include <algorithm>
#include <cstring>

#include "frontends/sdl/sdl_library.h"

namespace retrace::frontends {

bool Audio::open(Host& machine, std::string& error) {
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

void Audio::start(uint64_t clock) {
    start_clock_ = clock;
    started_ = true;
    SDL_PauseAudioDevice(device_, 0);
}

void Audio::close() {
    // SDL ends the callback before this returns, so out_ is freed only after its last use there.
    if (device_) SDL_CloseAudioDevice(device_);
    device_ = 0;
    out_.reset();
}

void Audio::lock(bool on) {
    if (device_ == 0) return;
    std::lock_guard fill(fill_mutex_); // no callback in the middle of a buffer
    detached_ = on;
    if (!on) {
        fade_.clear();
        fade_at_ = 0;
    }
}

template <typename Done> void Audio::wait(Clock::time_point give_up, Done done) {
    std::unique_lock lock(wake_mutex_);
    // A device that is not running ends the wait at once, since no callback would come to signal
    // it.
    wake_.wait_until(lock, give_up, [&] { return done() || !running(); });
}

void Audio::fade_out_for_seek() {
    std::lock_guard fill(fill_mutex_);
    std::lock_guard lock(machine_->interrupt_lock);
    hold_ = true;
    fade_.clear();
    fade_at_ = 0;
    // When the sound is already silent fade_ stays empty, which counts as played, and
    // wait_for_fade returns at once.
    if (!gain_.silent()) {
        fade_.resize(2 * size_t{device_frames});
        gain_.set_target(0.0f);
        run(fade_.data(), device_frames);
        gain_.apply(fade_.data(), device_frames);
    }
    fade_played_ = fade_.empty();
    detached_ = true;
}

void Audio::wait_for_fade() {
    wait(Clock::now() + std::chrono::milliseconds(100), [this] { return fade_played_.load(); });
}

void Audio::landed(bool paused) {
    // With the origin at 0 and the stream's own frame count, the next target in run() follows on
    // from where the stream stands.
    start_clock_ = 0;
    frames_ = out_ ? out_->frames_out() : 0;
    hold_ = paused;
}

void Audio::step(uint64_t frames) {
    // Read before the request is posted, so that a callback which runs the step immediately still
    // shows as a change.
    const uint64_t before = steps_done_.load();
    step_frames_ = frames;
    wait(Clock::now() + std::chrono::milliseconds(100),
         [this, before] { return steps_done_.load() != before; });
}

void Audio::wait_for_sound(uint64_t clock, Clock::time_point give_up) {
    wait(give_up, [this, clock] { return sound_clock() >= clock; });
}

void Audio::wait_for_callback(Clock::time_point give_up) {
    const uint64_t before = callbacks_.load();
    wait(give_up, [this, before] { return callbacks_.load() != before; });
}

void Audio::callback(void* userdata, Uint8* stream, int bytes) {
    auto& self = *static_cast<Audio*>(userdata);
    // A frame is two 16-bit samples, 4 bytes: 1024 bytes are 256 frames.
    self.fill(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(bytes) / 4);
    {
        // Taken and let go so that a waiter between its test and its wait is not missed.
        std::lock_guard lock(self.wake_mutex_);
        ++self.callbacks_;
    }
    self.wake_.notify_all();
}

void Audio::fill(int16_t* samples, size_t frames) {
    std::lock_guard fill(fill_mutex_);
    if (detached_) {
        // The machine is the seeker's: what is left of the fade, then silence.
        const size_t n = std::min(frames, (fade_.size() - fade_at_) / 2);
        std::memcpy(samples, fade_.data() + fade_at_, n * 4);
        std::memset(samples + 2 * n, 0, (frames - n) * 4);
        fade_at_ += 2 * n;
        if (fade_at_ == fade_.size()) fade_played_ = true;
        return;
    }
    std::lock_guard lock(machine_->interrupt_lock);
    if (hold_.load() && gain_.silent()) {
        std::memset(samples, 0, frames * 4);
        // exchange reads and clears the request together, so a step runs once.
        if (const uint64_t step = step_frames_.exchange(0)) {
            stepped_.resize(2 * step);
            run(stepped_.data(), step);
            ++steps_done_;
        }
        return;
    }
    gain_.set_target(hold_.load() ? 0.0f : level_.load());
    run(samples, frames);
    gain_.apply(samples, frames);
}

void Audio::run(int16_t* samples, size_t frames) {
    Host& m = *machine_;
    const uint64_t total = frames_.load() + frames;
    // Worked out from the total since start_clock_ and not from this buffer alone, so rounding
    // does not add up over buffers.
    const uint64_t target = AudioOut::clock_after(start_clock_, total);
    if (target > m.now) m.advance_to(target);
    out_->pull(samples, frames);
    frames_ = total;
}

} // namespace retrace::frontends
