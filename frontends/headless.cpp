#include "frontends/headless.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

#include "frontends/audio_out.h"
#include "frontends/inspect/frame_log.h"
#include "frontends/inspect/music_trace.h"
#include "frontends/output_file.h"
#include "frontends/png_writer.h"
#include "frontends/program.h"
#include "frontends/progress.h"
#include "frontends/stop_signals.h"
#include "frontends/video_export.h"
#include "frontends/wav_writer.h"
#include "pc/machine.h"
#include "runner/show.h"

namespace retrace::frontends {

namespace {

// The show's length from power-on to its end, measured on a full run at 60 Hz: the progress
// bar's estimate when no --seconds is given.
constexpr double expected_show_seconds = 110.25;

// --frames: a PNG per retrace, in a folder that takes its name only when the run succeeds
// (or, for a folder that was there, keeps only what it held when the run fails).
class FrameFiles final : public HeadlessSink {
  public:
    explicit FrameFiles(const std::string& path) : folder_(path) {}
    bool wants_pictures() const override { return true; }
    void retrace(const HeadlessRetrace& r) override {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06llu.png",
                      static_cast<unsigned long long>(r.frame));
        std::string error;
        if (!write_png(folder_.file(name), r.picture, page_width, page_height, page_width, error,
                       folder_.named(name)))
            throw OutputError(error);
        folder_.written(name);
    }
    void finish() override { folder_.commit(); }

  private:
    OutputFolder folder_;
};

// --wav: the sound, sample k being the sound of time k / 48000 from the written start.
class WavSink final : public HeadlessSink {
  public:
    explicit WavSink(const std::string& path) : wav_(path) {}
    bool wants_sound() const override { return true; }
    void retrace(const HeadlessRetrace& r) override { wav_.write(r.samples, r.sample_frames); }
    void end(const Show&, uint64_t, const int16_t* samples, size_t frames) override {
        wav_.write(samples, frames);
    }
    void finish() override { wav_.finish(); }

  private:
    WavWriter wav_;
};

// --render: picture and sound into the encoder; its summary closes the progress bar.
class VideoSink final : public HeadlessSink {
  public:
    VideoSink(const RunOptions& options, const std::string& ffmpeg, Progress& progress)
        : video_(VideoSettings{options.video_path, options.video_width, options.video_height,
                               options.machine.retrace_hz, options.lossless},
                 ffmpeg),
          path_(options.video_path), progress_(progress) {}
    bool wants_pictures() const override { return true; }
    bool wants_sound() const override { return true; }
    void live(uint64_t clock) override { live_clock_ = clock; }
    void retrace(const HeadlessRetrace& r) override {
        video_.add_frame(r.picture);
        video_.add_samples(r.samples, r.sample_frames);
    }
    void end(const Show&, uint64_t clock, const int16_t* samples, size_t frames) override {
        video_.add_samples(samples, frames);
        end_clock_ = clock;
    }
    void finish() override {
        video_.finish();
        const double seconds = static_cast<double>(end_clock_ - live_clock_) / pc::timer_clock_hz;
        char summary[256];
        std::snprintf(summary, sizeof summary,
                      "retrace: wrote %s (%llu frames, %s of show) in %.1f s, %.1fx real time",
                      path_.c_str(), static_cast<unsigned long long>(video_.frames_written()),
                      Progress::clock_text(seconds).c_str(), progress_.wall_seconds(),
                      progress_.speed());
        progress_.finish(summary);
    }

  private:
    VideoExport video_;
    std::string path_;
    Progress& progress_;
    uint64_t live_clock_ = 0;
    uint64_t end_clock_ = 0;
};

// --log-frames: held until the run is written, hooked into every run's Show.
class FrameLogSink final : public HeadlessSink {
  public:
    explicit FrameLogSink(const std::string& path) : log_(path) { log_.hold(true); }
    void watch(Show& s) override { log_.watch(s); }
    void live(uint64_t) override { log_.hold(false); }
    void retrace(const HeadlessRetrace&) override {}
    void finish() override { log_.finish(); }

  private:
    inspect::FrameLog log_;
};

// --trace-music: the player runs from the first retrace wait on, and the trace follows it
// from there, once (a silent show has no player to follow, and the trace stays empty).
class MusicTraceSink final : public HeadlessSink {
  public:
    explicit MusicTraceSink(const std::string& path) : trace_(path) {}
    void before_retrace(Show& s, Host& machine) override {
        if (attached_) return;
        trace_.attach(s, machine);
        attached_ = true;
    }
    void retrace(const HeadlessRetrace&) override {}
    void finish() override { trace_.finish(); }

  private:
    inspect::MusicTrace trace_;
    bool attached_ = false;
};

} // namespace

int run_headless(const RunOptions& options, HeadlessSink* watcher) {
    install_stop_signals();
    const bool rendering = !options.video_path.empty();
    std::string ffmpeg;
    if (rendering) {
        ffmpeg = find_ffmpeg();
        if (ffmpeg.empty()) {
            std::cerr << ffmpeg_missing_message << "\n";
            return 1;
        }
    }
    auto machine = std::make_unique<Host>(options.machine);
    // An output on standard output (--wav /dev/stdout | player): the show's start-up text goes
    // to standard error instead of into the file.
    bool text_to_stderr = false;
    for (const std::string* path : {&options.wav_path, &options.log_frames_path,
                                    &options.trace_music_path, &options.video_path})
        text_to_stderr |= is_standard_output(*path);
    if (text_to_stderr)
        machine->print_sink = [](const std::string& text) { std::cerr << text << std::flush; };
    // A render shows only its progress and summary, --quiet nothing but errors.
    HeldBackText held_back;
    if (options.quiet || rendering) held_back.attach(*machine);
    Progress progress(rendering ? Progress::terminal_sink(options.quiet) : Progress::Sink{},
                      options.seconds > 0 ? options.seconds : expected_show_seconds);

    // In the order their files are finished.
    std::vector<std::unique_ptr<HeadlessSink>> sinks;
    try {
        if (!options.wav_path.empty()) sinks.push_back(std::make_unique<WavSink>(options.wav_path));
        if (rendering) sinks.push_back(std::make_unique<VideoSink>(options, ffmpeg, progress));
        if (!options.trace_music_path.empty())
            sinks.push_back(std::make_unique<MusicTraceSink>(options.trace_music_path));
        if (!options.log_frames_path.empty())
            sinks.push_back(std::make_unique<FrameLogSink>(options.log_frames_path));
        if (!options.frames_dir.empty())
            sinks.push_back(std::make_unique<FrameFiles>(options.frames_dir));
    } catch (const std::exception& e) {
        std::cerr << "retrace: " << e.what() << "\n";
        return 1;
    }
    std::vector<HeadlessSink*> all;
    for (const auto& sink : sinks) all.push_back(sink.get());
    if (watcher) all.push_back(watcher);
    const bool pictures =
        std::any_of(all.begin(), all.end(), [](auto* k) { return k->wants_pictures(); });
    const bool sound =
        std::any_of(all.begin(), all.end(), [](auto* k) { return k->wants_sound(); });
    std::unique_ptr<AudioOut> audio;
    if (sound) audio = std::make_unique<AudioOut>(*machine);

    // With --from, nothing is written until the asked scene has started; --seconds then
    // counts from there.
    bool live = false;
    uint64_t previous_retrace_clock = 0;
    // Any length above 0 lasts at least until the first retrace.
    const uint64_t run_clocks =
        options.seconds > 0
            ? std::max<uint64_t>(1, static_cast<uint64_t>(options.seconds * pc::timer_clock_hz))
            : 0;
    uint64_t stop_clock = 0;
    const auto go_live = [&](uint64_t clock) {
        live = true;
        if (audio) audio->start_window(clock);
        for (HeadlessSink* sink : all) sink->live(clock);
        if (run_clocks) stop_clock = clock + run_clocks;
    };
    if (options.from_scene <= 0) go_live(0);

    std::unique_ptr<Show> show;
    const FreshShow fresh_show = [&]() -> Show& {
        show = std::make_unique<Show>(*machine);
        for (HeadlessSink* sink : all) sink->watch(*show);
        return *show;
    };
    std::vector<Pixel> picture(page_pixels);
    std::vector<int16_t> samples;
    machine->before_retrace = [&](Host& m) {
        for (HeadlessSink* sink : all) sink->before_retrace(*show, m);
        // Ctrl+C or SIGTERM: ESC held, so the show ends as by the key and every output is
        // finished; before the keyboard is hooked there is no key to hold.
        if (stop_signal_received()) {
            if (!m.keyboard.hooked) throw StopRequested{};
            m.keyboard.key_state[pc::scan_escape] = 1;
        }
    };
    machine->on_retrace = [&](Host& m) {
        const uint64_t frame_start = std::exchange(previous_retrace_clock, m.now);
        if (!live && show->observe.scene_number >= options.from_scene) {
            go_live(frame_start);
            if (run_clocks)
                progress.set_total_show_seconds(static_cast<double>(stop_clock) /
                                                pc::timer_clock_hz);
        }
        if (!live) {
            // Unseen: the sound is still taken, so the resampler runs on as in a full run.
            if (audio) audio->skip_until(m.now);
            return;
        }
        if (pictures) pc::vga_scanout(m.vga, picture.data());
        samples.clear();
        if (audio) audio->take_window(m.now, samples);
        const HeadlessRetrace retrace{*show,          m.retraces_done,
                                      m.now,          pictures ? picture.data() : nullptr,
                                      samples.data(), samples.size() / 2};
        for (HeadlessSink* sink : all) sink->retrace(retrace);
        progress.update(static_cast<double>(m.now) / pc::timer_clock_hz, show->observe.scene_number);
        if (stop_clock && m.now >= stop_clock) throw StopRequested{};
    };

    // Ctrl+C or SIGTERM during a render: the video is not finished (ffmpeg may have been
    // stopped by the same Ctrl+C), and nothing of the run is kept.
    auto stopped = [&] {
        progress.clear();
        std::cerr << "retrace: stopped; nothing written\n";
        for (auto& sink : sinks) sink.reset();
        return interrupted_exit_code;
    };
    try {
        const int code = run_program(*machine, options, fresh_show);
        if (rendering && stop_signal_received()) return stopped();
        held_back.report(code);
        // A show that ends with an error (no memory for its buffers) has made nothing worth
        // keeping: every output is taken back, as after a failed write.
        if (code != 0) return code;
        // The sound ends with the last moment the show reached.
        samples.clear();
        if (audio) audio->end_window(machine->now, samples);
        for (HeadlessSink* sink : all)
            sink->end(*show, machine->now, samples.data(), samples.size() / 2);
        for (HeadlessSink* sink : all) sink->finish();
        if (text_to_stderr && machine->last_printed != '\n') std::cerr << "\n";
        return code;
    } catch (const std::exception& e) {
        if (rendering && stop_signal_received()) return stopped();
        progress.clear();
        std::cerr << "retrace: " << e.what() << "\n";
        return 1;
    }
}

} // namespace retrace::frontends
