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
#include "frontends/session.h"
#include "frontends/wav_writer.h"
#include "pc/machine.h"
#include "runner/show.h"

namespace retrace::frontends {

namespace {

// Prepares an output folder; false with a message when it cannot be used.
bool prepare_folder(const std::string& dir) {
    std::error_code ec;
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

} // namespace

int run_headless(const RunOptions& options) {
    if (!options.frames_dir.empty() && !prepare_folder(options.frames_dir)) return 1;

    auto machine = std::make_unique<Host>(options.machine);
    auto show = std::make_unique<Show>(*machine);
    std::unique_ptr<WavWriter> wav;
    std::unique_ptr<AudioOut> audio;
    std::unique_ptr<MusicTrace> trace;
    std::unique_ptr<FrameLog> frame_log;
    try {
        if (!options.wav_path.empty()) {
            wav = std::make_unique<WavWriter>(options.wav_path);
            audio = std::make_unique<AudioOut>(*machine);
        }
        if (!options.trace_music_path.empty()) trace = std::make_unique<MusicTrace>(options.trace_music_path);
        if (!options.log_frames_path.empty()) frame_log = std::make_unique<FrameLog>(*show, options.log_frames_path);
    } catch (const std::exception& e) {
        std::cerr << "retrace: " << e.what() << "\n";
        return 1;
    }

    std::vector<Pixel> picture(page_pixels);
    std::vector<int16_t> samples;
    const uint64_t stop_clock =
        options.seconds > 0 ? static_cast<uint64_t>(options.seconds * pc::timer_clock_hz) : 0;
    bool trace_attached = false;
    size_t audio_to_skip = audio ? audio->latency_frames() : 0;

    machine->before_retrace = [&](Host& m) {
        // The player runs from the first retrace wait on: the trace starts there.
        if (trace && !trace_attached) trace_attached = trace->attach(*show, m) || true;
    };
    machine->on_retrace = [&](Host& m) {
        if (!options.frames_dir.empty()) {
            pc::vga_scanout(m.vga, picture.data());
            char name[32];
            std::snprintf(name, sizeof name, "frame_%06llu.png", static_cast<unsigned long long>(m.retraces_done));
            const std::string path = (std::filesystem::path(options.frames_dir) / name).string();
            std::string error;
            if (!write_png(path, picture.data(), page_width, page_height, page_width, error)) {
                throw FailedOutput{error};
            }
        }
        if (audio) {
            samples.clear();
            audio->take_until(m.now, samples);
            // The resampler's fixed delay is dropped at the start and its tail appended at the
            // end, so sample k of the file is the sound of time k / 48000.
            size_t skip = std::min(audio_to_skip, samples.size() / 2);
            audio_to_skip -= skip;
            wav->write(samples.data() + 2 * skip, samples.size() / 2 - skip);
        }
        if (stop_clock && m.now >= stop_clock) throw StopRequested{};
    };

    int code = 0;
    try {
        code = run_program(*show, options);
        if (wav) {
            // The file ends with the sound of the last moment the show reached: the tail is
            // cut or padded to exactly the samples that time owns.
            samples.clear();
            audio->finish(samples);
            const size_t skip = std::min(audio_to_skip, samples.size() / 2);
            const uint64_t owned = AudioOut::frames_until(machine->now);
            const uint64_t missing = owned > wav->frames_written() ? owned - wav->frames_written() : 0;
            samples.erase(samples.begin(), samples.begin() + 2 * skip);
            samples.resize(2 * missing, 0);
            wav->write(samples.data(), missing);
            wav->finish();
        }
        if (trace) trace->finish();
        if (frame_log) frame_log->finish();
    } catch (const FailedOutput& e) {
        std::cerr << "retrace: " << e.message << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "retrace: " << e.what() << "\n";
        return 1;
    }
    return code;
}

} // namespace retrace::frontends
