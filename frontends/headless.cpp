#include "frontends/headless.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

#include "frontends/audio_out.h"
#include "frontends/frame_log.h"
#include "frontends/music_trace.h"
#include "frontends/png_writer.h"
#include "frontends/progress.h"
#include "frontends/session.h"
#include "frontends/video_export.h"
#include "frontends/stop_signals.h"
#include "frontends/wav_writer.h"
#include "pc/machine.h"
#include "runner/show.h"

namespace retrace::frontends {

namespace {

// The PNG frames this run has written. A run that fails takes them away again, with the
// folder when the run made it, so that no half-filled folder is left under the asked name.
struct FrameFiles {
    bool created_folder = false;
    std::string dir;
    std::vector<std::string> written;
    void discard() {
        std::error_code ec;
        for (const std::string& path : written) std::filesystem::remove(path, ec);
        if (created_folder) std::filesystem::remove(dir, ec); // only when empty
    }
};

// Prepares an output folder; false with a message when it cannot be used.
bool prepare_folder(const std::string& dir, bool& created) {
    std::error_code ec;
    created = !std::filesystem::exists(dir, ec);
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir)) {
        std::cerr << "retrace: cannot create folder " << dir << (ec ? ": " + ec.message() : "") << "\n";
        return false;
    }
    return true;
}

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
    FrameFiles frame_files;
    frame_files.dir = options.frames_dir;
    if (!options.frames_dir.empty() && !prepare_folder(options.frames_dir, frame_files.created_folder)) return 1;

    std::string ffmpeg;
    if (!options.video_path.empty()) {
        ffmpeg = find_ffmpeg();
        if (ffmpeg.empty()) {
            std::cerr << ffmpeg_missing_message << "\n";
            return 1;
        }
    }

    auto machine = std::make_unique<Host>(options.machine);
    auto show = std::make_unique<Show>(*machine);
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
        frame_files.discard();
        return 1;
    }

    // With --from, nothing is written until the asked scene has started; --seconds then
    // counts from there. `live_clock` is where the first written frame's time begins.
    bool live = options.from_scene <= 0;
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
    const uint64_t run_clocks =
        options.seconds > 0 ? static_cast<uint64_t>(options.seconds * pc::timer_clock_hz) : 0;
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
        if (!live && show->observe.scene_number >= options.from_scene) {
            live = true;
            live_clock = frame_start;
            if (run_clocks) {
                stop_clock = live_clock + run_clocks;
                progress.set_total_show_seconds(static_cast<double>(stop_clock) / pc::timer_clock_hz);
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
        if (!options.frames_dir.empty() || video || watcher) pc::vga_scanout(m.vga, picture.data());
        if (video) video->add_frame(picture.data());
        if (!options.frames_dir.empty()) {
            char name[32];
            std::snprintf(name, sizeof name, "frame_%06llu.png", static_cast<unsigned long long>(m.retraces_done));
            const std::string path = (std::filesystem::path(options.frames_dir) / name).string();
            std::string error;
            if (!write_png(path, picture.data(), page_width, page_height, page_width, error)) {
                throw FailedOutput{error};
            }
            frame_files.written.push_back(path);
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

    int code = 0;
    try {
        code = run_program(*show, options);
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
            const double seconds = static_cast<double>(machine->now - live_clock) / pc::timer_clock_hz;
            char summary[256];
            std::snprintf(summary, sizeof summary, "retrace: wrote %s (%llu frames, %s of show) in %.1f s, %.1fx real time",
                          options.video_path.c_str(), static_cast<unsigned long long>(video->frames_written()),
                          Progress::clock_text(seconds).c_str(), progress.wall_seconds(), progress.speed());
            progress.finish(summary);
        }
        if (trace) trace->finish();
        if (frame_log) frame_log->finish();
    } catch (const FailedOutput& e) {
        std::cerr << "retrace: " << e.message << "\n";
        frame_files.discard();
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "retrace: " << e.what() << "\n";
        frame_files.discard();
        return 1;
    }
    return code;
}

} // namespace retrace::frontends
