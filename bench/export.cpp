// The video export as a whole process: `retrace --render FILE --from S6 --seconds 10 --quiet`
// (the heaviest scene, 600 pictures and 10 s of sound) from exec to exit, beside ffmpeg alone
// encoding the same pictures and sound in the same run. ffmpeg alone gets the very argument
// list the program gives its encoder (ffmpeg_arguments: codec, preset, quality, pixel format,
// scaling, rate, size, sound codec, container), with the two pipes replaced by two raw files
// made once before the timing: the program's own pictures and sound of the same stretch,
// rendered losslessly at 320x240 into .mkv and decoded to rgb24 and s16le. After the timing the
// two files' encoded streams must be the same to the byte (the encoders are deterministic; the
// .mkv and .webm headers carry a random segment id, so the packets are compared, through
// ffmpeg's stream hashes), or the benchmark reports an error: both sides did the same work.
//
// Counters, per run: `export_s` and `ffmpeg_alone_s`, wall seconds from spawn to exit;
// `x_ffmpeg_alone`, the first over the second (1.0: the export costs no more than its
// encoder); `export_cpu_s` and `ffmpeg_alone_cpu_s`, user and system CPU seconds of the
// process with its waited-for children (the export's include its ffmpeg). The export's time
// also holds the start-up and the unseen run to the scene (about 0.15 s), which the encoder
// alone does not have. One benchmark for each container the export writes: the default .mp4,
// .webm, and the lossless .mkv.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/process.h"
#include "frontends/files/video_export.h"
#include "runner/types.h"

namespace {

using namespace retrace;
using namespace retrace::frontends;
using retrace::bench::ProcessRun;
using retrace::bench::run_process;
namespace fs = std::filesystem;

const std::vector<std::string> stretch = {"--from", "S6", "--seconds", "10"};

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The MD5 of each stream's packets as they are in `video` (copied, not decoded); empty when
// ffmpeg cannot read it.
std::string stream_hashes(const std::string& ffmpeg, const fs::path& video) {
    const fs::path hashes = video.string() + ".md5";
    ProcessRun run;
    const bool ok = run_process(ffmpeg,
                                {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i",
                                 video.string(), "-map", "0", "-c", "copy", "-f", "streamhash",
                                 "-hash", "md5", hashes.string()},
                                run);
    std::string text = ok ? file_bytes(hashes) : std::string{};
    fs::remove(hashes);
    return text;
}

// The stretch's pictures as raw rgb24 and its sound as raw s16le 48 kHz stereo, made once.
struct RawStretch {
    fs::path folder = fs::temp_directory_path() / ("bench_export_" + std::to_string(::getpid()));
    fs::path pictures = folder / "pictures.rgb";
    fs::path sound = folder / "sound.raw";
    uintmax_t frames = 0;
    std::string error; // why the files could not be made

    explicit RawStretch(const std::string& ffmpeg) {
        fs::create_directories(folder);
        const fs::path lossless = folder / "lossless.mkv";
        std::vector<std::string> render = {"--render", lossless.string(), "--lossless",
                                           "--size",   "320x240",         "--quiet"};
        render.insert(render.end(), stretch.begin(), stretch.end());
        ProcessRun run;
        if (!run_process(RETRACE_PROGRAM, render, run)) {
            error = RETRACE_PROGRAM " could not render the raw pictures";
            return;
        }
        // passthrough: one picture out for each picture the program gave the encoder.
        if (!run_process(ffmpeg,
                         {"-hide_banner",
                          "-loglevel",
                          "error",
                          "-nostdin",
                          "-y",
                          "-i",
                          lossless.string(),
                          "-map",
                          "0:v",
                          "-fps_mode",
                          "passthrough",
                          "-f",
                          "rawvideo",
                          "-pix_fmt",
                          "rgb24",
                          pictures.string(),
                          "-map",
                          "0:a",
                          "-f",
                          "s16le",
                          "-ar",
                          "48000",
                          "-ac",
                          "2",
                          sound.string()},
                         run)) {
            error = "ffmpeg could not decode the lossless render";
            return;
        }
        fs::remove(lossless);
        const auto bytes = fs::file_size(pictures);
        const auto frame_bytes = static_cast<uintmax_t>(page_pixels) * 3;
        if (bytes == 0 || bytes % frame_bytes != 0) error = "the raw pictures are not whole frames";
        frames = bytes / frame_bytes;
    }
    ~RawStretch() { fs::remove_all(folder); }
};

enum class Picture { lossy, lossless };

void export_benchmark(benchmark::State& state, const std::string& extension, Picture picture) {
    const std::string ffmpeg = find_ffmpeg();
    if (ffmpeg.empty()) {
        state.SkipWithError("no ffmpeg on PATH");
        return;
    }
    static const RawStretch raw(ffmpeg);
    if (!raw.error.empty()) {
        state.SkipWithError(raw.error.c_str());
        return;
    }
    const fs::path exported = raw.folder / ("export" + extension);
    const fs::path alone = raw.folder / ("alone" + extension);

    VideoSettings settings;
    settings.path = alone.string();
    settings.lossless = picture == Picture::lossless;
    VideoContainer container{};
    std::string error;
    if (!video_container(settings, container, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<std::string> encoder = ffmpeg_arguments(settings, container, alone.string());
    for (std::string& a : encoder) {
        if (a == "pipe:0") a = raw.pictures.string();
        if (a == "pipe:3") a = raw.sound.string();
    }
    std::vector<std::string> program = {"--render", exported.string(), "--quiet"};
    if (settings.lossless) program.push_back("--lossless");
    program.insert(program.end(), stretch.begin(), stretch.end());

    ProcessRun total_export, total_alone;
    for (auto _ : state) {
        ProcessRun e, a;
        if (!run_process(RETRACE_PROGRAM, program, e)) {
            state.SkipWithError(RETRACE_PROGRAM " --render failed");
            break;
        }
        // The bound is timed right after each export, so that both see the same machine.
        if (!run_process(ffmpeg, encoder, a)) {
            state.SkipWithError("ffmpeg alone failed");
            break;
        }
        state.SetIterationTime(e.wall_seconds);
        total_export.wall_seconds += e.wall_seconds;
        total_export.cpu_seconds += e.cpu_seconds;
        total_alone.wall_seconds += a.wall_seconds;
        total_alone.cpu_seconds += a.cpu_seconds;
    }
    if (!state.error_occurred()) {
        const std::string hashes = stream_hashes(ffmpeg, exported);
        if (hashes.empty() || hashes != stream_hashes(ffmpeg, alone))
            state.SkipWithError("the export and ffmpeg alone encoded different streams");
    }
    fs::remove(exported);
    fs::remove(alone);
    if (state.error_occurred()) return;
    const auto n = static_cast<double>(state.iterations());
    state.counters["frames"] = static_cast<double>(raw.frames);
    state.counters["export_s"] = total_export.wall_seconds / n;
    state.counters["ffmpeg_alone_s"] = total_alone.wall_seconds / n;
    state.counters["x_ffmpeg_alone"] = total_export.wall_seconds / total_alone.wall_seconds;
    state.counters["export_cpu_s"] = total_export.cpu_seconds / n;
    state.counters["ffmpeg_alone_cpu_s"] = total_alone.cpu_seconds / n;
}

void BM_export_mp4(benchmark::State& state) {
    export_benchmark(state, ".mp4", Picture::lossy);
}
void BM_export_webm(benchmark::State& state) {
    export_benchmark(state, ".webm", Picture::lossy);
}
void BM_export_mkv_lossless(benchmark::State& state) {
    export_benchmark(state, ".mkv", Picture::lossless);
}

BENCHMARK(BM_export_mp4)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_export_webm)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_export_mkv_lossless)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
