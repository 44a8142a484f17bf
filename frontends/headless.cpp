#include "frontends/headless.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

#include "frontends/audio_out.h"
#include "frontends/frame_log.h"
#include "frontends/music_trace.h"
#include "frontends/output_file.h"
#include "frontends/png_writer.h"
#include "frontends/progress.h"
#include "frontends/session.h"
#include "frontends/stop_signals.h"
#include "frontends/video_export.h"
#include "frontends/wav_writer.h"
#include "pc/machine.h"
#include "runner/show.h"

namespace retrace::frontends {

namespace {

struct FailedOutput {
    std::string message;
};

// The show's length from power-on to its end, measured on a full run at 60 Hz: the progress
// bar's estimate when no --seconds is given.
constexpr double expected_show_seconds = 110.25;

// Holds presents back from the frame log until the asked scene has started.
struct PresentGate {
    void (*forward)(Show&, void*) = nullptr;
    void* context = nullptr;
    const bool* live = nullptr;
    static void on_present(Show& s, void* self) {
        auto& gate = *static_cast<PresentGate*>(self);
        if (*gate.live && gate.forward) gate.forward(s, gate.context);
    }
};

} // namespace

int run_headless(const RunOptions& options, HeadlessWatcher* watcher) {
    install_stop_signals();
    // The PNG frames go into a folder that takes its name only when the run succeeds (or, for
    // a folder that was there, keeps only what it held when the run fails).
    std::unique_ptr<OutputFolder> frame_files;
    try {
        if (!options.frames_dir.empty())
            frame_files = std::make_unique<OutputFolder>(options.frames_dir);
    } catch (const OutputError& e) {
        std::cerr << "retrace: " << e.what() << "\n";
        return 1;
    }

    std::string ffmpeg;
    if (!options.video_path.empty()) {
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
    auto show = std::make_unique<Show>(*machine);
    // A render shows only its progress and summary, --quiet nothing but errors.
    HeldBackText held_back;
    if (options.quiet || !options.video_path.empty()) held_back.attach(*machine);
    std::unique_ptr<VideoExport> video;
    std::unique_ptr<WavWriter> wav;
    std::unique_ptr<AudioOut> audio;
    std::unique_ptr<MusicTrace> trace;
    std::unique_ptr<FrameLog> frame_log;
    try {
        if (!options.wav_path.empty()) wav = std::make_unique<WavWriter>(options.wav_path);
        if (!options.video_path.empty()) {
            video = std::make_unique<VideoExport>(
                VideoSettings{options.video_path, options.video_width, options.video_height,
                              options.machine.retrace_hz, options.lossless},
                ffmpeg);
        }
        if (wav || video || watcher) audio = std::make_unique<AudioOut>(*machine);
        // Nothing takes the sound: the chip runs its voices on without making samples.
        if (!audio) machine->gf1.make_samples = false;
        if (!options.trace_music_path.empty()) trace = std::make_unique<MusicTrace>(options.trace_music_path);
        if (!options.log_frames_path.empty()) frame_log = std::make_unique<FrameLog>(*show, options.log_frames_path);
    } catch (const std::exception& e) {
        std::cerr << "retrace: " << e.what() << "\n";
        return 1;
    }

    // With --from, nothing is written until the asked scene has started, or until the first
    // retrace after the asked one; --seconds then counts from there. `live_clock` is where the
    // first written frame's time begins.
    bool live = options.from_scene <= 0 && options.from_retrace == 0;
    uint64_t live_clock = 0;
    uint64_t previous_retrace_clock = 0;
    PresentGate gate;
    if (frame_log) {
        gate = {show->observe.on_present, show->observe.on_present_context, &live};
        show->observe.on_present = PresentGate::on_present;
        show->observe.on_present_context = &gate;
    }

    std::vector<Pixel> picture(page_pixels);
    std::vector<int16_t> samples;
    // Any length above 0 lasts at least until the first retrace.
    const uint64_t run_clocks =
        options.seconds > 0
            ? std::max<uint64_t>(1, static_cast<uint64_t>(options.seconds * pc::timer_clock_hz))
            : 0;
    uint64_t stop_clock = live ? run_clocks : 0;
    Progress progress(video ? Progress::terminal_sink(options.quiet) : Progress::Sink{},
                      options.seconds > 0 ? options.seconds : expected_show_seconds);
    bool trace_attached = false;
    size_t audio_to_skip = audio ? audio->latency_frames() : 0;
    uint64_t sample_frames_written = 0;

    machine->before_retrace = [&](Host& m) {
        // The player runs from the first retrace wait on: the trace starts there, once (a
        // silent show has no player to follow, and the trace stays empty).
        if (trace && !trace_attached) {
            trace->attach(*show, m);
            trace_attached = true;
        }
        // Ctrl+C or SIGTERM: ESC held, so the show ends as by the key and every output is
        // finished; before the keyboard is hooked there is no key to hold.
        if (stop_signal_received()) {
            if (!m.keyboard.hooked) throw StopRequested{};
            m.keyboard.key_state[pc::scan_escape] = 1;
        }
    };
    machine->on_retrace = [&](Host& m) {
        const uint64_t frame_start = previous_retrace_clock;
        previous_retrace_clock = m.now;
        if (!live && (options.from_scene > 0 ? show->observe.scene_number >= options.from_scene
                                             : m.retraces_done > options.from_retrace)) {
            live = true;
            live_clock = frame_start;
            if (run_clocks) {
                stop_clock = live_clock + run_clocks;
                progress.set_total_show_seconds(static_cast<double>(stop_clock) /
                                                pc::timer_clock_hz);
            }
            // The resampler's delay is dropped again, so the first sample written is the sound
            // of live_clock, as the first picture is.
            audio_to_skip = audio ? audio->latency_frames() : 0;
        }
        if (!live) {
            // Unseen: the sound is still taken, so the resampler runs on as in a full run.
            if (audio) {
                samples.clear();
                audio->take_until(m.now, samples);
                audio_to_skip -= std::min(audio_to_skip, samples.size() / 2);
            }
            return;
        }
        if (frame_files || video || watcher) pc::vga_scanout(m.vga, picture.data());
        if (video) video->add_frame(picture.data());
        if (frame_files) {
            char name[32];
            std::snprintf(name, sizeof name, "frame_%06llu.png",
                          static_cast<unsigned long long>(m.retraces_done));
            std::string error;
            if (!write_png(frame_files->file(name), picture.data(), page_width, page_height,
                           page_width, error, frame_files->named(name))) {
                throw FailedOutput{error};
            }
            frame_files->written(name);
        }
        const int16_t* sound = nullptr;
        size_t sound_frames = 0;
        if (audio) {
            samples.clear();
            audio->take_until(m.now, samples);
            // The resampler's fixed delay is dropped at the start and its tail appended at the
            // end, so sample k of the file is the sound of time k / 48000.
            size_t skip = std::min(audio_to_skip, samples.size() / 2);
            audio_to_skip -= skip;
            sound = samples.data() + 2 * skip;
            sound_frames = samples.size() / 2 - skip;
            sample_frames_written += sound_frames;
            if (wav) wav->write(sound, sound_frames);
            if (video) video->add_samples(sound, sound_frames);
        }
        if (watcher) watcher->retrace(*show, m.retraces_done, m.now, picture.data(), sound, sound_frames);
        progress.update(static_cast<double>(m.now) / pc::timer_clock_hz, show->observe.scene_number);
        if (stop_clock && m.now >= stop_clock) throw StopRequested{};
    };

    // Ctrl+C or SIGTERM during a render: the video is not finished (ffmpeg may have been
    // stopped by the same Ctrl+C), and nothing of the run is kept.
    auto stopped = [&] {
        progress.clear();
        std::cerr << "retrace: stopped; nothing written\n";
        video.reset();
        wav.reset();
        trace.reset();
        frame_log.reset();
        if (frame_files) frame_files->discard();
        return interrupted_exit_code;
    };
    int code = 0;
    try {
        code = run_program(*show, options);
        if (video && stop_signal_received()) return stopped();
        held_back.report(code);
        // A show that ends with an error (no memory for its buffers) has made nothing worth
        // keeping: every output is taken back, as after a failed write.
        if (code != 0) return code;
        if (audio) {
            // The sound ends with the last moment the show reached: the tail is cut or padded
            // to exactly the samples that the written time owns.
            samples.clear();
            audio->finish(samples);
            const size_t skip = std::min(audio_to_skip, samples.size() / 2);
            const uint64_t owned = AudioOut::frames_until(machine->now) - AudioOut::frames_until(live_clock);
            const uint64_t missing = owned > sample_frames_written ? owned - sample_frames_written : 0;
            samples.erase(samples.begin(), samples.begin() + 2 * skip);
            samples.resize(2 * missing, 0);
            if (wav) {
                wav->write(samples.data(), missing);
                wav->finish();
            }
            if (video) video->add_samples(samples.data(), missing);
            if (watcher) watcher->end(*show, machine->now, samples.data(), missing);
        }
        if (video) {
            video->finish();
            const double seconds =
                static_cast<double>(machine->now - live_clock) / pc::timer_clock_hz;
            char summary[256];
            std::snprintf(summary, sizeof summary,
                          "retrace: wrote %s (%llu frames, %s of show) in %.1f s, %.1fx real time",
                          options.video_path.c_str(),
                          static_cast<unsigned long long>(video->frames_written()),
                          Progress::clock_text(seconds).c_str(), progress.wall_seconds(),
                          progress.speed());
            progress.finish(summary);
        }
        if (trace) trace->finish();
        if (frame_log) frame_log->finish();
        if (frame_files) frame_files->commit();
        if (text_to_stderr && machine->last_printed != '\n') std::cerr << "\n";
    } catch (const FailedOutput& e) {
        if (video && stop_signal_received()) return stopped();
        progress.clear();
        std::cerr << "retrace: " << e.message << "\n";
        return 1;
    } catch (const std::exception& e) {
        if (video && stop_signal_received()) return stopped();
        progress.clear();
        std::cerr << "retrace: " << e.what() << "\n";
        return 1;
    }
    return code;
}

} // namespace retrace::frontends
