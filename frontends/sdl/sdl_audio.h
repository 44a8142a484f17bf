// The window's sound device. Its callback is the show's interrupt context: asked for N
// frames, it advances the machine's timeline by exactly N frames' worth of timer clocks
// (running the timer interrupts, the player and the chip on the way) and hands out what the
// chip made. The show's thread waits for the callback where it must (a fade before a seek, a
// step while paused, a picture waiting for its sound): on a condition the callback signals
// after each buffer, never by polling.
#pragma once

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frontends/sound/audio_out.h"
#include "frontends/sound/sound_gain.h"
#include "pc/machine.h"

namespace retrace::frontends {

class Audio {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int device_frames = 256; // 5.3 ms a callback: the music clock's grain

    Audio() = default;
    Audio(const Audio&) = delete;
    Audio& operator=(const Audio&) = delete;
    ~Audio() { close(); }

    // Opens the device for `machine` (not started yet); false with SDL's reason in `error`.
    bool open(Host& machine, std::string& error);
    // The device's clock starts at the machine's `clock`: the first callback's samples are
    // the sound from there on (--from starts the sound only where it is first seen).
    void start(uint64_t clock);
    bool started() const { return started_; }
    // Before start(): the sound up to `clock` is taken and dropped (the unseen part of --from).
    void discard_until(uint64_t clock) { out_->skip_until(clock); }
    // The callback no longer touches the machine once this returns.
    void close();
    bool running() const { return device_ != 0 && started_ && !lost_.load(); }
    // The sound path, for the seeker to mark and put back.
    AudioOut* output() const { return out_.get(); }
    // The seeker's hold: while held the callback leaves the machine alone and plays what a
    // seek's fade left it (fade_out_for_seek), then silence.
    void lock(bool on);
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
    // Before a seek: the sound is held, its fade out (the next buffer, from the machine now,
    // as the callback would make it) is left to the callback to play, and the callback lets
    // go of the machine at once, so that the seek runs while the fade plays.
    void fade_out_for_seek();
    // Returns once the fade a seek left has gone to the device (or after 100 ms, should the
    // callback not come): a seek lands when both are done.
    void wait_for_fade();
    bool fade_played() const { return fade_played_.load(); }
    // After a seek has landed (with the machine's interrupt lock held): the stream goes on
    // from where the seeker left it, the sound of the machine's time from there on, and fades
    // in unless the show is paused.
    void landed(bool paused);
    // Returns when the callback has run the step (or after 100 ms, should it not come).
    void step(uint64_t frames);
    // Returns once the sound heard has reached `clock`, or at `give_up`, or when the device
    // stops running.
    void wait_for_sound(uint64_t clock, Clock::time_point give_up);
    // Returns after the next callback, or at `give_up`.
    void wait_for_callback(Clock::time_point give_up);

  private:
    static void callback(void* userdata, Uint8* stream, int bytes);
    void fill(int16_t* samples, size_t frames);
    // Advances the timeline by exactly `frames` and takes what the chip made meanwhile.
    void run(int16_t* samples, size_t frames);
    // Waits (on the show's thread) until `done` holds, the device stops running or `give_up`.
    template <typename Done> void wait(Clock::time_point give_up, Done done);

    Host* machine_ = nullptr;
    std::unique_ptr<AudioOut> out_;
    SDL_AudioDeviceID device_ = 0;
    std::atomic<uint64_t> frames_{0};
    uint64_t start_clock_ = 0;
    std::atomic<bool> lost_{false};
    SoundGain gain_;
    std::atomic<float> level_{1.0f};
    std::atomic<bool> hold_{false};
    bool started_ = false;
    std::atomic<uint64_t> step_frames_{0};
    std::atomic<uint64_t> steps_done_{0};
    std::atomic<uint64_t> callbacks_{0};
    std::vector<int16_t> stepped_;
    // The seeker's hold and a seek's fade, under fill_mutex_, which the callback holds while
    // it fills a buffer.
    std::mutex fill_mutex_;
    bool detached_ = false;
    std::vector<int16_t> fade_;
    size_t fade_at_ = 0;
    std::atomic<bool> fade_played_{true};
    // Signalled by the callback after each buffer.
    std::mutex wake_mutex_;
    std::condition_variable wake_;
};

} // namespace retrace::frontends
