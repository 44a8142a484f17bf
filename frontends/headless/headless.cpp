#include "frontends/headless/headless.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

#include "frontends/files/output_file.h"
#include "frontends/files/png_writer.h"
#include "frontends/files/progress.h"
#include "frontends/files/stop_signals.h"
#include "frontends/files/video_export.h"
#include "frontends/files/wav_writer.h"
#include "frontends/session/program.h"
#include "frontends/session/session.h"
#include "frontends/sound/audio_out.h"
#include "pc/machine.h"
#include "runner/show.h"

namespace retrace::frontends {

namespace {

// The show's length from power-on to its end, measured on a full run at 60 Hz: the progress
// bar's estimate when no --seconds is given.
constexpr double expected_show_seconds = 110.25;

// --frames: a PNG per retrace, in a folder that takes its name only when the run succeeds
// (or, for a folder that was there, keeps only what it held when the run fails). The files
// are encoded on worker threads behind the run; a failed one ends the run at the next
// retrace or at the end.
class FrameFiles final : public HeadlessSink {
  public:
    explicit FrameFiles(const std::string& path) : folder_(path) {}
    bool wants_pictures() const override { return true; }
    void retrace(const HeadlessRetrace& r) override {
        const std::string name = frame_file_name(r.frame);
        // Noted before it exists, so that a run that fails takes back the files still
        // being written too (the stream finishes those before the folder lets go).
        folder_.written(name);
        pngs_.write(r.picture, page_width, page_height, folder_.file(name), folder_.named(name));
    }
    void finish() override {
        pngs_.finish();
        folder_.commit();
    }

  private:
    OutputFolder folder_;
    PngStream pngs_; // after the folder: gone, with its threads, before the folder is
};

// --wav: the sound, sample k being the sound of time k / 48000 from the written start.
class WavSink final : public HeadlessSink {
  public:
    explicit WavSink(const std::string& path) : wav_(path) {}
    bool wants_sound() const override { return true; }
    bool takes_late_sound() const override { return true; }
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

// The session's own files (--trace-music, --log-frames), finished in their place among the
// sinks' files.
class SessionFiles final : public HeadlessSink {
  public:
    Session* session = nullptr; // made after the sinks
    void retrace(const HeadlessRetrace&) override {}
    void finish() override { session->finish(); }
};

// The sinks the options ask for, in the order their files are finished (the session's among
// them). Throws when one cannot be made (a file that cannot be created).
std::vector<std::unique_ptr<HeadlessSink>> make_sinks(const RunOptions& options,
                                                      const std::string& ffmpeg, Progress& progress,
                                                      SessionFiles*& files) {
    std::vector<std::unique_ptr<HeadlessSink>> sinks;
    if (!options.wav_path.empty()) sinks.push_back(std::make_unique<WavSink>(options.wav_path));
    if (!options.video_path.empty())
        sinks.push_back(std::make_unique<VideoSink>(options, ffmpeg, progress));
    auto session_files = std::make_unique<SessionFiles>();
    files = session_files.get();
    sinks.push_back(std::move(session_files));
    if (!options.frames_dir.empty())
        sinks.push_back(std::make_unique<FrameFiles>(options.frames_dir));
    return sinks;
}

// The headless platform: virtual time, every retrace seen written to the sinks. The session
// says when the run is seen (at once, or where --from's moment has come) and ends it.
class HeadlessPlatform final : public Platform {
  public:
    HeadlessPlatform(Host& machine, Progress& progress, std::vector<HeadlessSink*> sinks)
        : machine_(machine), progress_(progress), sinks_(std::move(sinks)) {
        const auto wants = [this](bool (HeadlessSink::*want)() const) {
            return std::any_of(sinks_.begin(), sinks_.end(),
                               [want](HeadlessSink* sink) { return (sink->*want)(); });
        };
        pictures_ = wants(&HeadlessSink::wants_pictures);
        if (pictures_) picture_.resize(page_pixels);
        if (wants(&HeadlessSink::wants_sound)) {
            // Only sound files: the resampling runs on threads of its own, later than the show
            // by a fixed delay that the window drops. A video or a watcher takes each
            // retrace's sound as it comes, behind the show by the resampler's own delay alone.
            const bool late = std::all_of(sinks_.begin(), sinks_.end(), [](HeadlessSink* sink) {
                return !sink->wants_sound() || sink->takes_late_sound();
            });
            audio_ = std::make_unique<AudioOut>(machine, late ? AudioOut::Resampling::threads
                                                              : AudioOut::Resampling::caller);
        }
        // Nothing takes the sound: the chip runs its voices on without making samples.
        if (!audio_) machine.gf1.make_samples = false;
    }
    void set_session(const Session& session) { session_ = &session; }

    PlatformTime time() const override { return PlatformTime::virtual_time; }
    void wait_retrace(Host& machine) override { pc::advance_to_next_retrace(machine); }
    void run_begins(Show& s) override {
        show_ = &s;
        for (HeadlessSink* sink : sinks_) sink->watch(s);
    }
    void seen_from(Host&, uint64_t clock) override {
        if (audio_) audio_->start_window(clock);
        for (HeadlessSink* sink : sinks_) sink->live(clock);
        if (clock > 0 && session_->stop_clock())
            progress_.set_total_show_seconds(static_cast<double>(session_->stop_clock()) /
                                             pc::timer_clock_hz);
    }
    // Unseen: the sound is still taken, so the resampler runs on as in a full run.
    void unseen_retrace(Host& m) override {
        if (audio_) audio_->skip_until(m.now);
    }
    void retrace(Host& m) override {
        if (pictures_) pc::vga_scanout(m.vga, picture_.data());
        samples_.clear();
        if (audio_) audio_->take_window(m.now, samples_);
        const HeadlessRetrace retrace{*show_,          m.retraces_done,
                                      m.now,           pictures_ ? picture_.data() : nullptr,
                                      samples_.data(), samples_.size() / 2};
        for (HeadlessSink* sink : sinks_) sink->retrace(retrace);
        progress_.update(static_cast<double>(m.now) / pc::timer_clock_hz,
                         show_->observe.scene_number);
    }

    // The run has ended well: the sound up to the last moment the show reached, then every
    // sink's files get their names.
    void finish() {
        samples_.clear();
        if (audio_) audio_->end_window(machine_.now, samples_);
        for (HeadlessSink* sink : sinks_)
            sink->end(*show_, machine_.now, samples_.data(), samples_.size() / 2);
        for (HeadlessSink* sink : sinks_) sink->finish();
    }

  private:
    Host& machine_;
    Progress& progress_;
    std::vector<HeadlessSink*> sinks_;
    const Session* session_ = nullptr;
    const Show* show_ = nullptr;
    bool pictures_ = false;
    std::unique_ptr<AudioOut> audio_;
    std::vector<Pixel> picture_; // the monitor's picture, when a sink takes pictures
    std::vector<int16_t> samples_;
};

// An output on standard output (--wav /dev/stdout | player): the show's start-up text goes to
// standard error instead of into the file. True when it does.
bool show_text_to_standard_error(const RunOptions& options, Host& machine) {
    bool to_stderr = false;
    for (const std::string* path : {&options.wav_path, &options.log_frames_path,
                                    &options.trace_music_path, &options.video_path})
        to_stderr |= is_standard_output(*path);
    if (to_stderr)
        machine.print_sink = [](const std::string& text) { std::cerr << text << std::flush; };
    return to_stderr;
}

// Whether `name` is one that frame_file_name gives for a written retrace (counted from 1).
bool is_frame_file_name(const std::string& name) {
    const std::string head = "frame_", tail = ".png";
    if (name.size() <= head.size() + tail.size() || !name.starts_with(head) ||
        !name.ends_with(tail))
        return false;
    const std::string digits = name.substr(head.size(), name.size() - head.size() - tail.size());
    if (digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const uint64_t frame = std::stoull(digits);
    return frame >= 1 && frame_file_name(frame) == name;
}

} // namespace

std::string frame_file_name(uint64_t frame) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06llu.png", static_cast<unsigned long long>(frame));
    return name;
}

std::string output_among_frames(const std::string& frames_dir,
                                const std::vector<NamedOutput>& outputs) {
    namespace fs = std::filesystem;
    if (frames_dir.empty()) return {};
    // The same folder by its path made absolute and normal, or one existing folder reached
    // by two paths (a link, a "..").
    auto normal = [](const fs::path& p) {
        std::error_code ec;
        fs::path n = fs::absolute(p, ec).lexically_normal();
        return n.has_filename() ? n : n.parent_path();
    };
    for (const NamedOutput& output : outputs) {
        if (output.path.empty()) continue;
        const fs::path path(output.path);
        if (!is_frame_file_name(path.filename().string())) continue;
        const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
        std::error_code ec;
        if (normal(folder) != normal(frames_dir) &&
            !(fs::equivalent(folder, frames_dir, ec) && !ec))
            continue;
        return std::string(output.option) + " names " + output.path + ", a picture --frames " +
               "writes into " + frames_dir + "; each output needs a file of its own";
    }
    return {};
}

int run_headless(const RunOptions& options, HeadlessSink* watcher) {
    install_stop_signals();
    const bool rendering = !options.video_path.empty();
    const std::string ffmpeg = rendering ? find_ffmpeg() : std::string{};
    if (rendering && ffmpeg.empty()) {
        std::cerr << ffmpeg_missing_message << "\n";
        return 1;
    }
    auto machine = std::make_unique<Host>(options.machine);
    const bool text_to_stderr = show_text_to_standard_error(options, *machine);
    // A render shows only its progress and summary, --quiet nothing but errors.
    HeldBackText held_back;
    if (options.quiet || rendering) held_back.attach(*machine);
    Progress progress(rendering ? Progress::terminal_sink(options.quiet) : Progress::Sink{},
                      options.seconds > 0 ? options.seconds : expected_show_seconds);

    std::vector<std::unique_ptr<HeadlessSink>> sinks;
    SessionFiles* session_files = nullptr;
    std::unique_ptr<HeadlessPlatform> platform;
    std::unique_ptr<Session> session;
    try {
        sinks = make_sinks(options, ffmpeg, progress, session_files);
        std::vector<HeadlessSink*> all;
        for (const auto& sink : sinks) all.push_back(sink.get());
        if (watcher) all.push_back(watcher);
        platform = std::make_unique<HeadlessPlatform>(*machine, progress, all);
        session = std::make_unique<Session>(*machine, options, *platform, Seeking::off);
        platform->set_session(*session);
        session_files->session = session.get();
    } catch (const std::exception& e) {
        std::cerr << "retrace: " << e.what() << "\n";
        return 1;
    }

    // Ctrl+C or SIGTERM during a render: the video is not finished (ffmpeg may have been
    // stopped by the same Ctrl+C), and nothing of the run is kept. A signal whose default
    // ends the program keeps nothing of any run, and then ends it so.
    auto stopped = [&] {
        progress.clear();
        session.reset(); // the frame log and the music trace taken back
        for (auto& sink : sinks) sink.reset();
        if (const int signal_number = discarding_signal_received()) end_by_signal(signal_number);
        std::cerr << "retrace: stopped; nothing written\n";
        return interrupted_exit_code;
    };
    try {
        const int code = session->run();
        if ((rendering && stop_signal_received()) || discarding_signal_received()) return stopped();
        held_back.report(code);
        // A show that ends with an error (no memory for its buffers) has made nothing worth
        // keeping: every output is taken back, as after a failed write.
        if (code != 0) return code;
        platform->finish();
        if (text_to_stderr && machine->last_printed != '\n') std::cerr << "\n";
        return code;
    } catch (const std::exception& e) {
        if ((rendering && stop_signal_received()) || discarding_signal_received()) return stopped();
        progress.clear();
        // The show's text on standard error may have left its line open.
        if (text_to_stderr && machine->last_printed != '\n') std::cerr << "\n";
        std::cerr << "retrace: " << e.what() << "\n";
        return 1;
    }
}

} // namespace retrace::frontends
