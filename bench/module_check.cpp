// The module checker on the largest legal module it can be asked to read: 128 instruments
// that all share one record of as many sample headers as fit in the largest module (about a
// million), so that the checker tests some 134 million headers.
//
// `memcpy_ratio` is the checker's rate over the rate of a memcpy of the bytes it reads (every
// instrument's record: 128 times the record), both measured here in the same run; the goal
// is at least 0.1, tests of a header costing no more than ten times copying it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "module_tools/module_check.h"
#include "music/music_state.h"
#include "runner/bytes.h"

namespace retrace {
namespace {

constexpr uint32_t instruments = 128;
constexpr uint32_t record_at = module_header_bytes;
constexpr uint32_t sample_block_bytes = 16;
constexpr uint32_t pattern_bytes = 4 + 1; // one row, empty

// Header, the shared record, one pattern, the sample block. Every sample header is zero: an
// 8-bit one-shot of one sample at card address 0, which the block holds.
std::vector<uint8_t> shared_record_module() {
    const uint32_t headers =
        (module_check_max_bytes - record_at - 256 - pattern_bytes - sample_block_bytes) /
        instrument_field::sample_header_bytes;
    const uint32_t pattern_at = record_at + 256 + headers * instrument_field::sample_header_bytes;
    const uint32_t block_at = pattern_at + pattern_bytes;
    std::vector<uint8_t> m(block_at + sample_block_bytes, 0);
    std::memcpy(m.data(), "MXM", 4);
    store_u32(m.data() + module_field::song_length, 1);
    store_u32(m.data() + module_field::channel_count, 1);
    store_u32(m.data() + module_field::pattern_count, 1);
    store_u32(m.data() + module_field::instrument_count, instruments);
    m[module_field::initial_speed] = 6;
    m[module_field::initial_tempo] = 125;
    store_u32(m.data() + module_field::sample_data_offset, block_at);
    store_u32(m.data() + module_field::sample_bytes_8, sample_block_bytes);
    store_u32(m.data() + module_field::pitch_max, 1);
    for (uint32_t i = 0; i < instruments; ++i)
        store_u32(m.data() + module_field::instrument_offsets + 4 * i, record_at);
    store_u32(m.data() + module_field::pattern_offsets, pattern_at);
    store_u32(m.data() + record_at + instrument_field::sample_count, headers);
    m[record_at + instrument_field::volume_envelope + 52 + envelope_field::points + 2] =
        32; // panning at centre
    store_u32(m.data() + pattern_at, 1);
    return m;
}

template <typename F> double best_seconds(F&& f) {
    using clock = std::chrono::steady_clock;
    double best = 1e9;
    for (int repeat = 0; repeat < 3; ++repeat) {
        const auto start = clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(clock::now() - start).count());
    }
    return best;
}

void BM_check_shared_record_module(benchmark::State& state) {
    const std::vector<uint8_t> m = shared_record_module();
    if (const std::string fault = check_module(m); !fault.empty()) {
        state.SkipWithError(("the module is not legal: " + fault).c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(check_module(m));
    const uint64_t headers = load_u32(m.data() + record_at + instrument_field::sample_count);
    state.counters["headers"] = static_cast<double>(headers * instruments);
    state.counters["headers_per_second"] =
        benchmark::Counter(static_cast<double>(headers * instruments * state.iterations()),
                           benchmark::Counter::kIsRate);
    const size_t record_bytes = 256 + headers * instrument_field::sample_header_bytes;
    std::vector<uint8_t> copy(record_bytes);
    const double copying = best_seconds([&] {
        for (uint32_t i = 0; i < instruments; ++i) {
            std::memcpy(copy.data(), m.data() + record_at, record_bytes);
            benchmark::ClobberMemory();
        }
    });
    const double checking = best_seconds([&] { benchmark::DoNotOptimize(check_module(m)); });
    state.counters["memcpy_ratio"] = copying / checking;
}
BENCHMARK(BM_check_shared_record_module)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace retrace

BENCHMARK_MAIN();
