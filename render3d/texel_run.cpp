// The span writers' inner loop: one texel fetch and one store per pixel.
//
// The plain loop is the definition. On processors with 256-bit integer vectors a second form
// computes eight texel addresses at once and fetches them with one gather; it gives the same
// pixels (the test compares the two on many runs); on the machine it was measured on it
// filled large triangles about a fifth faster (bench_render3d). The gather reads whole
// aligned 32-bit words (two texels) and keeps the half it needs, so it never reads outside
// the texture.
#include "render3d/detail/texel_run.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define RETRACE_TEXEL_RUN_AVX2 1
#endif

namespace retrace::detail {

namespace {

#if RETRACE_TEXEL_RUN_AVX2
// Texels of eight pixels from their u and v lanes, one per 32-bit lane.
__attribute__((target("avx2"))) inline __m256i eight_texels(const int* words, __m256i lane_u,
                                                            __m256i lane_v) {
    const __m256i index =
        _mm256_or_si256(_mm256_and_si256(lane_v, _mm256_set1_epi32(0xFF00)),
                        _mm256_and_si256(_mm256_srli_epi32(lane_u, 8), _mm256_set1_epi32(0xFF)));
    const __m256i pair = _mm256_i32gather_epi32(words, _mm256_srli_epi32(index, 1), 4);
    const __m256i shift = _mm256_slli_epi32(_mm256_and_si256(index, _mm256_set1_epi32(1)), 4);
    return _mm256_and_si256(_mm256_srlv_epi32(pair, shift), _mm256_set1_epi32(0xFFFF));
}

// Writes the first multiple of 16 pixels of the run; returns how many it wrote.
__attribute__((target("avx2"))) int32_t write_texel_run_avx2(Pixel* out, int32_t count,
                                                             const Pixel* texture, uint32_t u,
                                                             uint32_t v, uint32_t du, uint32_t dv) {
    const int32_t whole = count & ~15;
    if (whole == 0) return 0;
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i lane_u =
        _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(u)),
                         _mm256_mullo_epi32(lane, _mm256_set1_epi32(static_cast<int>(du))));
    __m256i lane_v =
        _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(v)),
                         _mm256_mullo_epi32(lane, _mm256_set1_epi32(static_cast<int>(dv))));
    const __m256i step_u = _mm256_set1_epi32(static_cast<int>(du * 8u));
    const __m256i step_v = _mm256_set1_epi32(static_cast<int>(dv * 8u));
    const int* words = reinterpret_cast<const int*>(texture);
    for (int32_t n = 0; n < whole; n += 16) {
        const __m256i first = eight_texels(words, lane_u, lane_v);
        lane_u = _mm256_add_epi32(lane_u, step_u);
        lane_v = _mm256_add_epi32(lane_v, step_v);
        const __m256i second = eight_texels(words, lane_u, lane_v);
        lane_u = _mm256_add_epi32(lane_u, step_u);
        lane_v = _mm256_add_epi32(lane_v, step_v);
        // packus interleaves the 128-bit halves; the permute puts pixels 0..15 in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(first, second), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n), packed);
    }
    return whole;
}

bool has_avx2() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}
#endif

} // namespace

void write_texel_run_long(Pixel* out, int32_t count, const Pixel* texture, uint32_t u, uint32_t v,
                          uint32_t du, uint32_t dv) {
    int32_t done = 0;
#if RETRACE_TEXEL_RUN_AVX2
    if (has_avx2()) {
        done = write_texel_run_avx2(out, count, texture, u, v, du, dv);
        u += du * static_cast<uint32_t>(done);
        v += dv * static_cast<uint32_t>(done);
    }
#endif
    write_texel_run_plain(out + done, count - done, texture, u, v, du, dv);
}

} // namespace retrace::detail
