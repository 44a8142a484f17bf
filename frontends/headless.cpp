#include "frontends/headless.h"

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
            wav->write(samples.data(), samples.size() / 2);
        }
        if (stop_clock && m.now >= stop_clock) throw StopRequested{};
    };

    int code = 0;
    try {
        code = run_program(*show, options);
        if (wav) wav->finish();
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
