#include "frontends/sound/audio_out.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <stdexcept>
#include <string>

#include "frontends/files/worker_queue.h"

namespace retrace::frontends {

namespace {

// High quality, linear phase; smaller transform blocks than the default keep what the
// resampler holds back (and so the fixed delay of the sound) at 16 ms instead of 36 ms for
// the 24-voice rate.
soxr_t make_resampler(double input_rate_hz, unsigned channels) {
    soxr_error_t error = nullptr;
    // 16-bit output, rounded and clipped by the resampler, without dither: the same run
    // gives the same bytes.
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    runtime.log2_large_dft_size = 10;
    soxr_t resampler =
        soxr_create(input_rate_hz, AudioOut::rate_hz, channels, &error, &io, &quality, &runtime);
    if (error) throw std::runtime_error(std::string("cannot create the resampler: ") + error);
    return resampler;
}

// The most output a resampler at this input rate holds back while it is fed a steady stream.
double held_back(double input_rate_hz) {
    soxr_t probe = make_resampler(input_rate_hz, 2);
    const size_t chunk = 256;
    std::vector<float> in(2 * chunk, 0.0f);
    std::vector<int16_t> out(2 * 4096);
    double fed = 0;
    double made_in_all = 0;
    double worst = 0;
    for (int i = 0; i < 200; ++i) {
        size_t used = 0;
        size_t made = 0;
        soxr_process(probe, in.data(), chunk, &used, out.data(), 4096, &made);
        fed += static_cast<double>(used);
        made_in_all += static_cast<double>(made);
        worst = std::max(worst, fed * AudioOut::rate_hz / input_rate_hz - made_in_all);
    }
    soxr_delete(probe);
    return worst;
}

// As much as the resampler may hold back at any of the chip's rates (14 to 32 voices, the
// slowest holding back most), measured once; the three rates side by side, as they take a
// few milliseconds of the start each.
size_t stream_latency_frames() {
    static const size_t latency = [] {
        std::vector<std::future<double>> probes;
        for (uint32_t voices : {14u, 24u, 32u})
            probes.push_back(std::async(std::launch::async, held_back,
                                        static_cast<double>(pc::gf1_frame_clock) / voices));
        double worst = 0;
        for (std::future<double>& probe : probes) worst = std::max(worst, probe.get());
        return static_cast<size_t>(std::ceil(worst)) + 2;
    }();
    return latency;
}

} // namespace

// One channel's resampler on a thread of its own. The chip's output is handed over a batch at
// a time and resampled while the machine runs on (the resampler makes the same samples
// however its input is cut, and a mono resampler a channel's samples of a stereo one with the
// same settings); the 16-bit samples are collected when they are due. A new rate first lets
// the old one's held-back tail out, as the stereo resampler does.
class AudioOut::ChannelResampler {
  public:
    ChannelResampler()
        : batches_(
              1, queued_batches, [this](Batch& batch) { process(batch); },
              [this](Batch&& batch) {
                  made_.insert(made_.end(), batch.made.begin(), batch.made.end());
              }) {}
    ChannelResampler(const ChannelResampler&) = delete;
    ChannelResampler& operator=(const ChannelResampler&) = delete;
    ~ChannelResampler() {
        batches_.stop();
        if (resampler_) soxr_delete(resampler_);
    }

    // A batch: the thread starts on it at once.
    void feed(double input_rate_hz, std::vector<float> samples) {
        batches_.push(Batch{input_rate_hz, std::move(samples), false, {}});
    }
    // The held-back tail out; the next block starts a fresh resampler.
    void flush() { batches_.push(Batch{0, {}, true, {}}); }

    // Waits until `frames` samples are made or nothing more is coming; the samples made.
    size_t wait_made(size_t frames) {
        batches_.settle_ready();
        while (made_.size() - made_head_ < frames && batches_.settle_next()) {
        }
        return made_.size() - made_head_;
    }
    // Moves `frames` made samples to every `stride`-th place of `out`.
    void take(int16_t* out, size_t frames, size_t stride) {
        const int16_t* from = made_.data() + made_head_;
        for (size_t i = 0; i < frames; ++i) out[i * stride] = from[i];
        made_head_ += frames;
        if (made_head_ > 65536 && made_head_ * 2 > made_.size()) {
            made_.erase(made_.begin(), made_.begin() + static_cast<std::ptrdiff_t>(made_head_));
            made_head_ = 0;
        }
    }

  private:
    struct Batch {
        double rate_hz = 0;
        std::vector<float> samples;
        bool flush = false;
        std::vector<int16_t> made; // by the thread
    };
    // The stream waits for the thread once it runs pipeline_frames short, which is about
    // three batches behind: the bound is never reached unless the thread stalls.
    static constexpr size_t queued_batches = 16;

    void process(Batch& batch) {
        if (batch.flush) {
            drain(batch.made);
            return;
        }
        if (resampler_ == nullptr || batch.rate_hz != rate_hz_) {
            drain(batch.made);
            resampler_ = make_resampler(batch.rate_hz, 1);
            rate_hz_ = batch.rate_hz;
        }
        resample(batch.samples, batch.made);
    }

    void resample(const std::vector<float>& samples, std::vector<int16_t>& made) {
        const double ratio = rate_hz / rate_hz_;
        const float* in = samples.data();
        size_t frames = samples.size();
        while (frames > 0) {
            const size_t capacity = static_cast<size_t>(static_cast<double>(frames) * ratio) + 64;
            const size_t first = made.size();
            made.resize(first + capacity);
            size_t used = 0;
            size_t out = 0;
            soxr_process(resampler_, in, frames, &used, made.data() + first, capacity, &out);
            made.resize(first + out);
            in += used;
            frames -= used;
            if (used == 0 && out == 0) break;
        }
    }

    void drain(std::vector<int16_t>& made) {
        if (resampler_ == nullptr) return;
        while (true) {
            const size_t first = made.size();
            made.resize(first + 1024);
            size_t out = 0;
            soxr_process(resampler_, nullptr, 0, nullptr, made.data() + first, 1024, &out);
            made.resize(first + out);
            if (out == 0) break;
        }
        soxr_delete(resampler_);
        resampler_ = nullptr;
    }

    // The caller's: settled batches' samples, taken from made_head_ on.
    std::vector<int16_t> made_;
    size_t made_head_ = 0;
    // The thread's own.
    soxr_t resampler_ = nullptr;
    double rate_hz_ = 0;
    WorkerQueue<Batch> batches_; // last: its thread starts once everything above is made
};

soxr* AudioOut::new_resampler(double input_rate_hz) {
    return make_resampler(input_rate_hz, 2);
}

// The stream is primed with the delay's silence, so that it never runs short.
AudioOut::AudioOut(pc::Machine& machine, Resampling resampling)
    : machine_(machine),
      latency_(stream_latency_frames() + (resampling == Resampling::threads ? pipeline_frames : 0)),
      fifo_(latency_), window_skip_(latency_) {
    produced_ = latency_;
    recent_out_.assign(2 * latency_, 0);
    if (resampling == Resampling::threads) {
        left_ = std::make_unique<ChannelResampler>();
        right_ = std::make_unique<ChannelResampler>();
    }
}

AudioOut::~AudioOut() {
    if (resampler_) soxr_delete(resampler_);
}

void AudioOut::refuse_when_threaded(const char* call) const {
    if (left_)
        throw std::logic_error(std::string("AudioOut::") + call +
                               " needs the resampling in the calls, not on threads");
}

void AudioOut::feed(double rate, const float* samples, size_t frames) {
    if (resampler_ == nullptr || rate != resampler_rate_) {
        flush_resampler();
        resampler_ = make_resampler(rate, 2);
        resampler_rate_ = rate;
        fed_ = made_ = 0;
        recent_in_.clear();
    }
    scratch_.clear();
    const size_t used = resample(samples, frames, scratch_);
    remember_in(samples, used);
    fed_ += used;
    const size_t made = scratch_.size() / 2;
    made_ += made;
    put_out(scratch_.data(), made);
}

size_t AudioOut::resample(const float* samples, size_t frames, std::vector<int16_t>& out) {
    // Without input left the pointer stays set: a null one would end the stream.
    static constexpr float no_input[2] = {};
    const double ratio = rate_hz / resampler_rate_;
    size_t taken = 0;
    while (true) {
        const size_t left = frames - taken;
        const size_t capacity = static_cast<size_t>(static_cast<double>(left) * ratio) + 1024;
        const size_t first = out.size();
        out.resize(first + 2 * capacity);
        size_t used = 0;
        size_t made = 0;
        soxr_process(resampler_, left > 0 ? samples + 2 * taken : no_input, left, &used,
                     out.data() + first, capacity, &made);
        out.resize(first + 2 * made);
        taken += used;
        if (used == 0 && made == 0) break;
    }
    return taken;
}

void AudioOut::flush_resampler() {
    if (left_) {
        hand_over();
        left_->flush();
        right_->flush();
        return;
    }
    if (resampler_ == nullptr) return;
    // The held-back tail of the old rate goes out before the new rate begins.
    scratch_.resize(2 * 1024);
    while (true) {
        size_t made = 0;
        soxr_process(resampler_, nullptr, 0, nullptr, scratch_.data(), 1024, &made);
        if (made == 0) break;
        put_out(scratch_.data(), made);
    }
    soxr_delete(resampler_);
    resampler_ = nullptr;
}

void AudioOut::gather() {
    for (const pc::Gf1OutputBlock& block : take_chip_output(machine_)) {
        if (!left_) {
            feed(block.rate_hz(), block.samples.data(), block.frames());
            continue;
        }
        const size_t frames = block.frames();
        if (frames == 0) continue;
        if (block.rate_hz() != pending_rate_) hand_over();
        pending_rate_ = block.rate_hz();
        const size_t first = pending_left_.size();
        pending_left_.resize(first + frames);
        pending_right_.resize(first + frames);
        const float* in = block.samples.data();
        for (size_t i = 0; i < frames; ++i) {
            pending_left_[first + i] = in[2 * i];
            pending_right_[first + i] = in[2 * i + 1];
        }
        if (pending_left_.size() >= batch_frames) hand_over();
    }
}

void AudioOut::hand_over() {
    if (pending_left_.empty()) return;
    left_->feed(pending_rate_, std::move(pending_left_));
    right_->feed(pending_rate_, std::move(pending_right_));
    pending_left_ = {};
    pending_right_ = {};
    pending_left_.reserve(batch_frames + 4096);
    pending_right_.reserve(batch_frames + 4096);
}

void AudioOut::collect(size_t frames) {
    if (!left_) return;
    const size_t queued = fifo_.frames();
    // Each call would cost the threads' locks: the made samples are fetched only once the
    // stream has used up half of the pipeline's lead, and waited for only when it runs short.
    if (queued >= frames + pipeline_frames / 2) return;
    const size_t wanted = frames > queued ? frames - queued : 0;
    if (wanted > 0) hand_over();
    const size_t ready = std::min(left_->wait_made(wanted), right_->wait_made(wanted));
    if (ready == 0) return;
    std::vector<int16_t>& back = fifo_.back();
    const size_t first = back.size();
    back.resize(first + 2 * ready);
    left_->take(back.data() + first, ready, 2);
    right_->take(back.data() + first + 1, ready, 2);
    produced_ += ready;
}

void AudioOut::hand_out(int16_t* out, size_t frames) {
    collect(frames);
    underruns_ += fifo_.hand_out(out, frames, [](int16_t sample) { return sample; });
    frames_out_ += frames;
}

void AudioOut::take_until(uint64_t clock, std::vector<int16_t>& out) {
    gather();
    const uint64_t target = frames_until(clock);
    if (target <= frames_out_) return;
    const size_t frames = static_cast<size_t>(target - frames_out_);
    const size_t first = out.size();
    out.resize(first + 2 * frames);
    hand_out(out.data() + first, frames);
}

void AudioOut::finish(std::vector<int16_t>& out) {
    gather();
    flush_resampler();
    // Everything there is: both channels are idle once they have made it.
    collect(~size_t{0} / 4);
    fifo_.drain(out);
}

void AudioOut::skip_until(uint64_t clock) {
    window_scratch_.clear();
    take_until(clock, window_scratch_);
    window_skip_ -= std::min(window_skip_, window_scratch_.size() / 2);
}

void AudioOut::start_window(uint64_t clock) {
    window_scratch_.clear();
    take_until(clock, window_scratch_);
    // The stream's delay is dropped again, so the window's first sample is the sound of
    // `clock`.
    window_start_ = clock;
    window_skip_ = latency_;
    window_frames_ = 0;
}

void AudioOut::take_window(uint64_t clock, std::vector<int16_t>& out) {
    const size_t first = out.size();
    take_until(clock, out);
    const size_t skip = std::min(window_skip_, (out.size() - first) / 2);
    window_skip_ -= skip;
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(first),
              out.begin() + static_cast<std::ptrdiff_t>(first + 2 * skip));
    window_frames_ += (out.size() - first) / 2;
}

void AudioOut::end_window(uint64_t clock, std::vector<int16_t>& out) {
    // The tail is cut or padded to exactly the samples that the window's time owns.
    window_scratch_.clear();
    finish(window_scratch_);
    const size_t skip = std::min(window_skip_, window_scratch_.size() / 2);
    window_skip_ -= skip;
    const uint64_t owned = frames_until(clock) - frames_until(window_start_);
    const uint64_t missing = owned > window_frames_ ? owned - window_frames_ : 0;
    window_scratch_.erase(window_scratch_.begin(),
                          window_scratch_.begin() + static_cast<std::ptrdiff_t>(2 * skip));
    window_scratch_.resize(static_cast<size_t>(2 * missing), 0);
    out.insert(out.end(), window_scratch_.begin(), window_scratch_.end());
    window_frames_ += missing;
}

size_t AudioOut::pull(int16_t* out, size_t frames) {
    gather();
    const uint64_t before = underruns_;
    hand_out(out, frames);
    return static_cast<size_t>(underruns_ - before);
}

} // namespace retrace::frontends
