// The sound path of both front ends: takes the wavetable chip's output (frames at the chip's
// own rate, 617400 / N per second) and resamples it with libsoxr at its high-quality setting
// to 48000 Hz stereo 16-bit.
//
// Time: the samples up to clock T are the first floor(T x 48000 / 1193180). The resampler
// holds back the output it cannot finish yet (about 16 ms at 24 voices, 21 ms at 32);
// the stream starts with that much silence, latency_frames(), so that every call can hand out
// exactly the samples its span of time owns. Sample k of the stream is therefore the sound
// of time (k - latency_frames()) / 48000: a fixed delay and no drift.
//
// Two ways to take it. A window (files, the record: take_window, end_window) is the sound
// of the machine's time from the window's start to its end, sample k the sound of the
// start + k / 48000: the delay is dropped at the start and the held-back tail added at the
// end, inside. A stream (the sound device: pull) goes out with the delay, which
// stream_clock() accounts for.
//
// The resampling runs in the calls, or (Resampling::threads) on two threads of its own, left
// and right apart, while the machine runs on: the samples are the same either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "frontends/sound/sound_fifo.h"
#include "pc/machine.h"

struct soxr;

namespace retrace::frontends {

class AudioOut {
  public:
    static constexpr uint32_t rate_hz = 48000;

    // Where the resampling runs. `caller`: in the calls below, on the caller's thread (a
    // window's audio callback must not wait on another thread). `threads`: on two threads
    // of its own, up to pipeline_frames behind the calls, so that a run into a file resamples
    // while its machine runs; the stream's delay, latency_frames(), is that much longer, and
    // the seeking calls (mark, restore, skip_to) are refused.
    enum class Resampling : uint8_t { caller, threads };
    static constexpr size_t pipeline_frames = 65536;

    explicit AudioOut(pc::Machine& machine, Resampling resampling = Resampling::caller);
    AudioOut(const AudioOut&) = delete;
    AudioOut& operator=(const AudioOut&) = delete;
    ~AudioOut();

    // --- the window (the machine must have reached every clock given) --------------------
    // The window starts at `clock` (without a call: at power-on); the sound before it is
    // dropped.
    void start_window(uint64_t clock);
    // Appends (interleaved stereo) the window's sound that is ready by `clock`: all of it up
    // to the resampler's delay before `clock`. Frame n of a run at F frames per second thus
    // gets what stream samples n x 48000 / F to (n + 1) x 48000 / F hold, the fractions
    // carried, less the delay at the window's start.
    void take_window(uint64_t clock, std::vector<int16_t>& out);
    // Before the window starts: the sound up to `clock` is taken and dropped, so that the
    // resampler runs on as in a run that keeps it.
    void skip_until(uint64_t clock);
    // The window ends at `clock`: appends the rest of its sound, so that it holds exactly the
    // samples its time owns, frames_until(clock) - frames_until(start).
    void end_window(uint64_t clock, std::vector<int16_t>& out);

    // --- the stream ------------------------------------------------------------------------
    // Appends exactly the stream's samples from the end of the previous call up to clock
    // `clock`.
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

    // Seeking (frontends/sound/audio_out_seek.cpp), with Resampling::caller only (otherwise they
    // throw std::logic_error). The resampler itself cannot be copied; a mark keeps what
    // builds it again: its latest input, and where the stream stands.
    struct Mark {
        double rate_hz = 0;    // the resampler's input rate; 0 before any sound
        uint64_t fed = 0;      // input frames the resampler has taken
        uint64_t made = 0;     // output frames it has made
        uint64_t produced = 0; // frames that entered the stream, its leading silence included
        uint64_t frames_out = 0;
        std::vector<float> recent_in;    // its latest input, interleaved
        std::vector<int16_t> recent_out; // the stream's latest frames, interleaved
    };
    Mark mark() const;
    // Back to the marked moment, with the resampler built again to make the very samples the
    // marked one would have made next.
    void restore(const Mark& at);
    // The chip's output up to `clock` is taken unheard, and the stream stands where a stream
    // that had handed out everything up to `clock` stands: frames_out() is
    // frames_until(clock) and what it hands out next is the same to the byte. A long stretch
    // is not resampled: only its last few thousand frames are, through a new resampler.
    void skip_to(uint64_t clock);

    // Output samples owned by the time up to `clock`.
    static uint64_t frames_until(uint64_t clock) { return clock * rate_hz / pc::timer_clock_hz; }
    // The first clock at which `frames` samples from `start` on all belong to the past.
    static uint64_t clock_after(uint64_t start, uint64_t frames) {
        return start + (frames * pc::timer_clock_hz + rate_hz - 1) / rate_hz;
    }
    // A stream that began at `start`: the clock whose sound its sample `frames` is, the
    // resampler's delay behind (`start` while the delay's silence goes out).
    uint64_t stream_clock(uint64_t start, uint64_t frames) const {
        const uint64_t heard = frames > latency_ ? frames - latency_ : 0;
        return start + heard * pc::timer_clock_hz / rate_hz;
    }

  private:
    class ChannelResampler;

    void gather(); // chip output so far -> resampled FIFO (or the channels' resamplers)
    void collect(size_t frames); // the channels' output -> FIFO, waiting for at least `frames`
    void hand_over();            // the pending batch -> the channels' threads
    void refuse_when_threaded(const char* call) const;
    void feed(double rate_hz, const float* samples, size_t frames);
    // Runs the resampler on `frames` more input frames and appends everything it makes of
    // them to `out`, up to the point where it has nothing more to give without more input;
    // returns the input frames taken. The resampler makes its output on demand, a block at a
    // time, so taking all of it at once is what makes the count of frames made after a given
    // input the same however that input was cut: a resampler built again (for a seek) is fed
    // in other pieces, and its count must be the one it stands for.
    size_t resample(const float* samples, size_t frames, std::vector<int16_t>& out);
    void flush_resampler();
    void hand_out(int16_t* out, size_t frames);
    void put_out(const int16_t* samples, size_t frames); // into the stream
    void remember_in(const float* samples, size_t frames);
    // A new resampler standing for one that has taken fed_ frames, fed from recent_in_;
    // returns the frames the one it stands for has made (its output kept with keep_output).
    uint64_t rebuild_resampler(bool keep_output);
    void keep_recent_out(const int16_t* samples, size_t frames);
    void hold_back_recent(); // the stream's held-back part, from recent_out_
    static soxr* new_resampler(double input_rate_hz);

    pc::Machine& machine_;
    // Resampling::threads: left and right, each on a thread of its own (null otherwise).
    std::unique_ptr<ChannelResampler> left_;
    std::unique_ptr<ChannelResampler> right_;
    // The chip's output not handed over yet, a channel each: batches of about batch_frames
    // (half a second at 24 voices), so that the threads are woken a few hundred times in a
    // long run, not once a retrace. A batch makes well under pipeline_frames of output even
    // at 32 voices, so the threads stay ahead of the stream.
    static constexpr size_t batch_frames = 16384;
    std::vector<float> pending_left_;
    std::vector<float> pending_right_;
    double pending_rate_ = 0;
    soxr* resampler_ = nullptr;
    double resampler_rate_ = 0;
    std::vector<int16_t> scratch_;
    size_t latency_;
    FrameFifo<int16_t> fifo_; // resampled
    uint64_t frames_out_ = 0;
    uint64_t underruns_ = 0;
    // For seeking: what the current resampler has taken and made, the stream's length, and
    // the latest input and output.
    uint64_t fed_ = 0;
    uint64_t made_ = 0;
    uint64_t produced_ = 0;
    std::vector<float> recent_in_;
    std::vector<int16_t> recent_out_;
    // The window: where it starts, the stream's delay still to drop, the samples given.
    uint64_t window_start_ = 0;
    size_t window_skip_;
    uint64_t window_frames_ = 0;
    std::vector<int16_t> window_scratch_;
};

} // namespace retrace::frontends
