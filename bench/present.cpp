// The four present routines, each beside a memcpy of the bytes it writes, from the same page
// to the same video memory, timed in the same run. The counter `x_memcpy` is the routine's
// time over the memcpy's. The banked routines include the virtual card's bank switches (each
// writes the 64 KiB window back and loads the next bank), which on a real PC the card does
// in a port write; `x_memcpy` for them shows what the emulation adds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "screen/screen.h"
#include "support/test_show.h"

namespace {

using retrace::Show;
using retrace::pc::VideoCard;
using Clock = std::chrono::steady_clock;

void run(benchmark::State& state, VideoCard card, void (*present)(Show&), uint32_t written_bytes,
         bool banked) {
    retrace::pc::MachineConfig config;
    config.video_card = card;
    retrace::testing::TestShow t(config);
    Show& s = t.s();
    retrace::init_display_state(s);
    retrace::select_display_mode(s);
    if (s.display.present_frame != present) {
        state.SkipWithError("the preset did not lead to this present routine");
        return;
    }
    for (int i = 0; i < retrace::page_pixels; ++i)
        s.buffers.back_buffer[i] = static_cast<retrace::Pixel>(i * 2654435761u >> 16);
    uint8_t* destination = banked ? t.host().vga.video_memory.data() : s.display.frame_buffer;

    double present_seconds = 0;
    double memcpy_seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        present(s);
        benchmark::ClobberMemory();
        const auto middle = Clock::now();
        std::memcpy(destination, s.buffers.back_buffer, written_bytes);
        benchmark::ClobberMemory();
        const auto end = Clock::now();
        const double p = std::chrono::duration<double>(middle - start).count();
        present_seconds += p;
        memcpy_seconds += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * written_bytes);
    state.counters["x_memcpy"] = memcpy_seconds > 0 ? present_seconds / memcpy_seconds : 0;
}

void BM_present_lfb_320(benchmark::State& state) {
    run(state, VideoCard::lfb, retrace::present_lfb_320, 152960, false);
}
void BM_present_banked_320(benchmark::State& state) {
    run(state, VideoCard::banked, retrace::present_banked_320, 152960, true);
}
void BM_present_lfb_640(benchmark::State& state) {
    run(state, VideoCard::vga640, retrace::present_lfb_640, 305920, false);
}
void BM_present_banked_640(benchmark::State& state) {
    run(state, VideoCard::banked640, retrace::present_banked_640, 306560, true);
}

BENCHMARK(BM_present_lfb_320)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_present_banked_320)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_present_lfb_640)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_present_banked_640)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
