// The sound path of both front ends: takes the wavetable chip's output (frames at the chip's
// own rate, 617400 / N per second) and resamples it with libsoxr at its high-quality setting
// to 48000 Hz stereo 16-bit.
//
// Time: the samples up to clock T are the first floor(T x 48000 / 1193180). The resampler
// holds back the output it cannot finish yet (about 16 ms at 24 voices, 21 ms at 32);
// the stream starts with that much silence, latency_frames(), so that every call can hand out
// exactly the samples its span of time owns. Sample k of the stream is therefore the sound
// of time (k - latency_frames()) / 48000: a fixed delay and no drift. A file that must line
// up with time exactly drops the first latency_frames() samples and appends finish().
//
// The resampling runs in the calls, or (Resampling::threads) on two threads of its own, left
// and right apart, while the machine runs on: the samples are the same either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pc/machine.h"

namespace retrace::frontends {

class AudioOut {
  public:
    static constexpr uint32_t rate_hz = 48000;

    // Where the resampling runs. `caller`: in the calls below, on the caller's thread (a
    // window's audio callback must not wait on another thread). `threads`: on two threads
    // of its own, up to pipeline_frames behind the calls, so that a run into files resamples
    // while its machine runs; the stream's delay, latency_frames(), is that much longer.
    enum class Resampling : uint8_t { caller, threads };
    static constexpr size_t pipeline_frames = 32768;

    explicit AudioOut(pc::Machine& machine, Resampling resampling = Resampling::caller);
    AudioOut(const AudioOut&) = delete;
    AudioOut& operator=(const AudioOut&) = delete;
    ~AudioOut();

    // Headless lockstep: appends (interleaved stereo) exactly the samples from the end of the
    // previous call up to clock `clock` (the machine must have reached it). Frame n of a run
    // at F frames per second thus gets samples n x 48000 / F to (n + 1) x 48000 / F, the
    // fractions carried.
    void take_until(uint64_t clock, std::vector<int16_t>& out);
    // The end of the sound: the resampler's held-back tail, latency_frames() samples when the
    // calls before took all the time there was.
    void finish(std::vector<int16_t>& out);
    // Audio callback: the caller has advanced the machine by exactly `frames` samples and now
    // takes them. Returns the frames that had to be filled with silence (0 normally).
    size_t pull(int16_t* out, size_t frames);

    // Samples handed out so far, and the fixed delay of the sound, in 48 kHz frames.
    uint64_t frames_out() const { return frames_out_; }
    size_t latency_frames() const { return latency_; }

    // Output samples owned by the time up to `clock`.
    static uint64_t frames_until(uint64_t clock) { return clock * rate_hz / pc::timer_clock_hz; }

  private:
    class ChannelResampler;

    void gather();               // chip output so far -> the channels' resamplers
    void collect(size_t frames); // resampled output -> FIFO, waiting for at least `frames`
    void flush_resampler();
    void hand_out(int16_t* out, size_t frames);

    pc::Machine& machine_;
    // Left and right resampled apart, each on a thread of its own, while the chip runs on:
    // a channel's samples are the same as a stereo resampler's.
    std::unique_ptr<ChannelResampler> left_;
    std::unique_ptr<ChannelResampler> right_;
    std::vector<int16_t> fifo_; // resampled, interleaved; handed out from fifo_head_ on
    size_t fifo_head_ = 0;
    size_t latency_;
    uint64_t frames_out_ = 0;
    uint64_t underruns_ = 0;
};

} // namespace retrace::frontends
