// PNG frames of the real show (every 16th retrace of a headless run), in one run:
// `single` writes them with write_png one after the other, as --frames did before it had
// threads; `stream/N/P` through a PngStream of N threads (0: the default count) with packing
// P (0 the standard one, as single; 1 the frames', as --frames), with `x_single`, its frames
// a second over single's, and `x_size`, its bytes over single's. `settings/...` encodes a quarter
// of the same frames in memory on one thread with each zlib level and PNG filter choice, against
// the writer's own (level 3, no filter) timed beside it: `x_speed` its frames a second over the
// writer's, `x_size` its bytes over the writer's.
#include <benchmark/benchmark.h>

#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "frontends/files/png_writer.h"
#include "frontends/files/rgb.h"
#include "frontends/headless/headless.h"
#include "pc/machine.h"

namespace {

using namespace retrace;
using namespace retrace::frontends;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int every = 16;

// Keeps a full copy of page_pixels pixels for each retrace whose number divides by `every`: 0, 16,
// 32 and so on. The copies belong to the sink, so they outlast the run that made them.
struct Frames final : HeadlessSink {
    std::vector<std::vector<Pixel>> pictures;
    bool wants_pictures() const override { return true; }
    void retrace(const HeadlessRetrace& r) override {
        if (r.frame % every == 0) pictures.emplace_back(r.picture, r.picture + page_pixels);
    }
};

// The show runs once, at the first call, and later calls return the same vectors. Callers fetch
// the frames before they start their clock, so that first run never counts in a measured time.
const std::vector<std::vector<Pixel>>& show_frames() {
    static const std::vector<std::vector<Pixel>> frames = [] {
        RunOptions options;
        options.machine = pc::standard_machine();
        options.quiet = true;
        Frames sink;
        // A failed run is only reported here; whatever pictures it delivered are still used.
        if (run_headless(options, &sink) != 0) std::fprintf(stderr, "the show did not run\n");
        // A member of a local object is not moved implicitly on return, so without std::move every
        // picture would be copied.
        return std::move(sink.pictures);
    }();
    return frames;
}

// A folder of its own, emptied between iterations (outside the timing).
struct Folder {
    // The process id keeps two runs at the same time out of each other's folder.
    fs::path path = fs::temp_directory_path() / ("bench_png_" + std::to_string(::getpid()));
    Folder() { fs::create_directories(path); }
    ~Folder() { fs::remove_all(path); }
    // remove_all deletes the folder itself too, so it must be made again before the next write.
    void clear() {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    double bytes() const {
        double total = 0;
        for (const auto& entry : fs::directory_iterator(path))
            total += static_cast<double>(entry.file_size());
        return total;
    }
    std::string file(size_t i) const {
        return (path / ("f" + std::to_string(i) + ".png")).string();
    }
};

// Set by BM_single and read by BM_stream, which relies on BM_single being registered, and so run,
// first. Both stay 0 when a filter leaves BM_single out.
double single_fps = 0;
double single_bytes = 0;

void BM_single(benchmark::State& state) {
    const auto& frames = show_frames();
    Folder folder;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (size_t i = 0; i < frames.size(); ++i) {
            std::string error;
            if (!write_png(folder.file(i), frames[i].data(), page_width, page_height, page_width,
                           error))
                state.SkipWithError(error.c_str());
        }
        // The time is added before the pause, so measuring and emptying the folder stay out of
        // `seconds` as well as out of the library's own timing.
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        state.PauseTiming();
        // Overwritten, not summed: it holds the bytes of one pass, which is what BM_stream
        // compares its own single pass with.
        single_bytes = folder.bytes();
        folder.clear();
        state.ResumeTiming();
    }
    // Frames of all passes over the seconds of all passes: 500 frames written twice in 4 seconds
    // would give 250.
    single_fps = static_cast<double>(frames.size() * state.iterations()) / seconds;
    state.counters["fps"] = single_fps;
}
BENCHMARK(BM_single)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_stream(benchmark::State& state) {
    const auto& frames = show_frames();
    Folder folder;
    double seconds = 0;
    double bytes = 0;
    unsigned threads = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        {
            // The stream lives in a block inside the timed span, so its construction, finish() and
            // destruction all count towards the time.
            PngStream stream(static_cast<unsigned>(state.range(0)),
                             state.range(1) ? PngPacking::frames : PngPacking::standard);
            // Asked of the stream because an argument of 0 leaves the number to it; the counter
            // then shows the count really used.
            threads = stream.threads();
            for (size_t i = 0; i < frames.size(); ++i)
                stream.write(frames[i].data(), page_width, page_height, folder.file(i));
            stream.finish();
        }
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        state.PauseTiming();
        bytes = folder.bytes();
        folder.clear();
        state.ResumeTiming();
    }
    // Without a result from BM_single there is nothing to divide by, and the ratio reads 0.
    state.counters["x_size"] = single_bytes > 0 ? bytes / single_bytes : 0;
    const double fps = static_cast<double>(frames.size() * state.iterations()) / seconds;
    state.counters["fps"] = fps;
    state.counters["threads"] = threads;
    state.counters["x_single"] = single_fps > 0 ? fps / single_fps : 0;
}
BENCHMARK(BM_stream)
    ->ArgNames({"threads", "packing"})
    ->Args({2, 0})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({0, 0})
    ->Args({2, 1})
    ->Args({4, 1})
    ->Args({8, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// One frame as an 8-bit RGB PNG in memory with the given choices.
struct Choice {
    int level;
    // A mask of PNG_FILTER_ bits; with more than one bit set, libpng picks a filter for each row.
    int filters;
    int strategy;
};

// libpng calls this many times for one image, so the bytes are added at the end of the vector
// passed to png_set_write_fn.
void append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

size_t encode(const Pixel* pixels, const Choice& c, std::vector<unsigned char>& out) {
    // Clearing keeps the capacity, so later frames of a pass seldom need to allocate.
    out.clear();
    std::vector<unsigned char> rgb(static_cast<size_t>(page_pixels) * 3);
    for (size_t i = 0; i < static_cast<size_t>(page_pixels); ++i) {
        const Rgb888 p = widen_rgb565(pixels[i]);
        rgb[3 * i] = p.r;
        rgb[3 * i + 1] = p.g;
        rgb[3 * i + 2] = p.b;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here. `rgb`, `png` and `info` are set up before this
    // point and not reassigned until the cleanup, so they are still valid after the jump. A failed
    // frame counts as 0 bytes.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(png, &out, append, nullptr);
    png_set_IHDR(png, info, page_width, page_height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_set_compression_level(png, c.level);
    // Set explicitly, because libpng otherwise chooses a strategy according to the filters. Level,
    // strategy and filters must all be in place before the first row is written.
    png_set_compression_strategy(png, c.strategy);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, c.filters);
    png_write_info(png, info);
    for (int y = 0; y < page_height; ++y)
        png_write_row(png, &rgb[static_cast<size_t>(y) * page_width * 3]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out.size();
}

// Frames a second and bytes of one pass over every fourth frame.
struct Pass {
    double fps;
    double bytes;
};
Pass pass(const Choice& c) {
    const auto& frames = show_frames();
    std::vector<unsigned char> out;
    double bytes = 0;
    size_t count = 0;
    const auto start = Clock::now();
    // Takes frames 0, 4, 8 and so on. Ten frames give a count of 3, the same as the rounded-up
    // (size + 3) / 4 in BM_settings.
    for (size_t i = 0; i < frames.size(); i += 4, ++count)
        bytes += static_cast<double>(encode(frames[i].data(), c, out));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {static_cast<double>(count) / seconds, bytes};
}

void BM_settings(benchmark::State& state) {
    const Choice choice{static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                        static_cast<int>(state.range(2))};
    const Choice writer{3, PNG_FILTER_NONE, Z_DEFAULT_STRATEGY};
    Pass ours{}, theirs{};
    for (auto _ : state) {
        state.PauseTiming();
        // The writer's pass runs while the library's timing is paused, so the reported time is the
        // choice's alone; the ratios use the seconds each pass measures itself.
        theirs = pass(writer);
        state.ResumeTiming();
        ours = pass(choice);
    }
    state.counters["fps"] = ours.fps;
    state.counters["x_speed"] = ours.fps / theirs.fps;
    state.counters["x_size"] = ours.bytes / theirs.bytes;
    state.counters["kib_frame"] =
        ours.bytes / 1024.0 / static_cast<double>((show_frames().size() + 3) / 4);
}
// The row with level 3, no filter and the default strategy repeats the writer's settings: its
// x_size is 1, and its x_speed shows how much two equal passes differ by chance.
BENCHMARK(BM_settings)
    ->ArgNames({"level", "filters", "strategy"})
    ->Args({1, PNG_FILTER_NONE, Z_DEFAULT_STRATEGY})
    ->Args({2, PNG_FILTER_NONE, Z_DEFAULT_STRATEGY})
    ->Args({3, PNG_FILTER_NONE, Z_DEFAULT_STRATEGY})
    ->Args({6, PNG_FILTER_NONE, Z_DEFAULT_STRATEGY})
    ->Args({1, PNG_FILTER_SUB, Z_DEFAULT_STRATEGY})
    ->Args({1, PNG_FILTER_UP, Z_DEFAULT_STRATEGY})
    ->Args({3, PNG_FILTER_UP, Z_DEFAULT_STRATEGY})
    ->Args({3, PNG_ALL_FILTERS, Z_DEFAULT_STRATEGY})
    ->Args({6, PNG_ALL_FILTERS, Z_DEFAULT_STRATEGY})
    ->Args({1, PNG_FILTER_UP, Z_RLE})
    ->Args({1, PNG_FILTER_SUB, Z_RLE})
    ->Args({1, PNG_ALL_FILTERS, Z_RLE})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
