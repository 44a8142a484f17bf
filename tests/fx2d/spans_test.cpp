// Shape animations: the recorded frames, the scanner's runs and the players' wraps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "fx2d/spans.h"
#include "runner/bytes.h"
#include "support/test_show.h"

namespace retrace {
namespace {

constexpr int32_t scratch_slot = 300; // a slot the show never uses

std::vector<Span> spans_of(const Show& s, int32_t slot) {
    std::vector<Span> spans;
    for (uint32_t n = 0; n < span_count(s, slot); ++n) spans.push_back(load_span(s, slot, n));
    return spans;
}

// Writes a span list by hand into a slot.
void store_spans(Show& s, int32_t slot, const std::vector<Span>& spans) {
    uint8_t* list = s.buffers.span_animation + slot * span_slot_bytes;
    store_u32(list, static_cast<uint32_t>(spans.size()));
    for (size_t n = 0; n < spans.size(); ++n) {
        store_u32(list + 4 + 8 * n, spans[n].start);
        store_u32(list + 8 + 8 * n, spans[n].length);
    }
}

Pixel* page(Show& s) {
    return s.buffers.back_buffer;
}
void clear(Show& s) {
    std::fill(page(s), page(s) + page_pixels, Pixel{0});
}

// Inverts the page inside recorded frame f (0..119) with the player that reads that range,
// undoing the texture exchange and counter wrap, which are not what these tests look at.
void invert_inside(Show& s, int32_t f) {
    Pixel* a = s.buffers.texture_a;
    Pixel* a_neg = s.buffers.texture_a_neg;
    s.anim.anim_frame_a = f;
    s.anim.anim_frame_b = f;
    if (f < 50)
        play_spans_invert_a(s);
    else
        play_spans_invert_b(s);
    s.buffers.texture_a = a;
    s.buffers.texture_a_neg = a_neg;
}

struct Animation : ::testing::Test {
    static void SetUpTestSuite() {
        shared = new testing::TestShow;
        build_span_animation(shared->s());
    }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }
    static testing::TestShow* shared;
    Show& s = shared->s();
};
testing::TestShow* Animation::shared = nullptr;

TEST_F(Animation, FullPageFrames) {
    // The disc covers the whole page from frame 45 of the first phase and frame 108 of the
    // second: one span from pixel 0 to the end of the page.
    for (int32_t f = 0; f < span_frame_count; ++f) {
        const bool full = (f >= 45 && f <= 59) || f >= 108;
        const std::vector<Span> spans = spans_of(s, f);
        if (full) {
            ASSERT_EQ(spans.size(), 1u) << "frame " << f;
            EXPECT_EQ(spans[0], (Span{0, 153600})) << "frame " << f;
        } else {
            EXPECT_GT(spans.size(), 1u) << "frame " << f;
        }
    }
    // The generator leaves frame 119 on the page and the white texture current.
    EXPECT_TRUE(std::all_of(page(s), page(s) + page_pixels, [](Pixel p) { return p == 0xFFFF; }));
    EXPECT_EQ(s.view.current_texture, s.buffers.blur_work);
}

TEST_F(Animation, FramesAreOrderedRunsThatReplayToThemselves) {
    for (int32_t f = 0; f < span_frame_count; ++f) {
        const std::vector<Span> spans = spans_of(s, f);
        ASSERT_LE(spans.size(), 511u) << "frame " << f;
        uint32_t previous_end = 0;
        for (size_t n = 0; n < spans.size(); ++n) {
            const Span& span = spans[n];
            EXPECT_GE(span.length, 2u);
            EXPECT_EQ(span.start % 2, 0u);
            EXPECT_LE(span.start + span.length, 153600u);
            if (n > 0) {
                EXPECT_GT(span.start, previous_end) << "frame " << f << " span " << n;
            }
            previous_end = span.start + span.length;
        }
        // Inverting a black page inside the frame and scanning it again gives the frame back.
        clear(s);
        invert_inside(s, f);
        scan_spans(s, scratch_slot);
        EXPECT_TRUE(spans_of(s, scratch_slot) == spans) << "frame " << f;
    }
}

// The discs as drawn: frame 19 has radius 80, frame 30 radius 144, and frames 79 and 90 the
// same radii in the second phase. Everything nearer the centre than the wobble can reach is
// covered, nothing beyond it.
TEST_F(Animation, DiscsHaveTheirRadius) {
    struct Case {
        int32_t frame, radius;
    };
    for (const Case c : {Case{0, 4}, Case{19, 80}, Case{30, 144}, Case{79, 80}, Case{90, 144}}) {
        clear(s);
        invert_inside(s, c.frame);
        // The wobble moves x and y by up to w = R div 4 each, so up to w sqrt 2 in all.
        const double reach = (c.radius / 4) * std::sqrt(2.0);
        int inside_missing = 0, outside_covered = 0;
        for (int y = 0; y < page_height; ++y) {
            for (int x = 0; x < page_width; ++x) {
                const double d = std::hypot(x - 160.0, y - 120.0);
                const bool covered = page(s)[y * page_width + x] != 0;
                inside_missing += d < c.radius - reach - 1 && !covered;
                outside_covered += d > c.radius + reach + 2 && covered;
            }
        }
        EXPECT_EQ(inside_missing, 0) << "frame " << c.frame;
        EXPECT_EQ(outside_covered, 0) << "frame " << c.frame;
        EXPECT_NE(page(s)[120 * page_width + 160], 0) << "frame " << c.frame;
    }
}

TEST(ScanSpans, Runs) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> set; // pixel ranges [first, last] made non-zero
        std::vector<Span> expected;
    };
    const Case cases[] = {
        {"empty page", {}, {}},
        {"pixel 0", {{0, 0}}, {{0, 2}}},
        {"last pixel: the span ends at byte 153600", {{76799, 76799}}, {{153598, 2}}},
        {"over a row end", {{315, 324}}, {{630, 20}}},
        {"row end and next row start", {{319, 319}, {320, 320}}, {{638, 4}}},
        {"one zero pixel between", {{10, 12}, {14, 20}}, {{20, 6}, {28, 14}}},
        {"whole page", {{0, 76799}}, {{0, 153600}}},
    };
    testing::TestShow t;
    Show& s = t.s();
    for (const Case& c : cases) {
        clear(s);
        for (auto [first, last] : c.set)
            for (int k = first; k <= last; ++k) page(s)[k] = static_cast<Pixel>(k * 7919 + 1) | 1;
        scan_spans(s, 5);
        EXPECT_TRUE(spans_of(s, 5) == c.expected) << c.what;
    }
}

// Random pages of runs of every length and alignment, with pixel values that are hard on a
// word-at-a-time zero test (1, 8000h, FFFFh), against a plain walk over the pixels.
TEST(ScanSpans, AgreesWithAPlainWalk) {
    testing::TestShow t;
    Show& s = t.s();
    std::mt19937 random(5);
    const Pixel values[] = {1, 0x8000, 0xFFFF, 0x0100, 0x7FFF};
    for (int round = 0; round < 40; ++round) {
        std::uniform_int_distribution<int> run_length(1, round % 2 ? 9 : 700);
        bool covered = round % 3 == 0;
        for (int k = 0; k < page_pixels;) {
            const int n = std::min(run_length(random), page_pixels - k);
            for (int i = 0; i < n; ++i, ++k)
                page(s)[k] = covered ? values[(k + round) % 5] : Pixel{0};
            covered = !covered;
        }
        std::vector<Span> expected;
        for (uint32_t k = 0; k < page_pixels && expected.size() < 511;) {
            if (page(s)[k] == 0) {
                ++k;
                continue;
            }
            const uint32_t first = k;
            while (k < page_pixels && page(s)[k] != 0) ++k;
            expected.push_back({2 * first, 2 * (k - first)});
        }
        scan_spans(s, 7);
        ASSERT_TRUE(spans_of(s, 7) == expected) << "round " << round;
    }
}

TEST(ScanSpans, KeepsWithinItsSlot) {
    // Every other pixel set: 38400 runs. The slot keeps the first 511 and the next slot's
    // first bytes are untouched.
    testing::TestShow t;
    Show& s = t.s();
    clear(s);
    for (int k = 0; k < page_pixels; k += 2) page(s)[k] = 1;
    uint8_t* next = s.buffers.span_animation + 6 * span_slot_bytes;
    std::fill(next, next + 16, uint8_t{0x5A});
    scan_spans(s, 5);
    const std::vector<Span> spans = spans_of(s, 5);
    ASSERT_EQ(spans.size(), 511u);
    EXPECT_EQ(spans[510], (Span{4 * 510, 2}));
    EXPECT_TRUE(std::all_of(next, next + 16, [](uint8_t b) { return b == 0x5A; }));
}

// Players on hand-made frames: frame n is one span of n + 1 pixels at pixel 600 n, so the
// page after a play tells which frame was drawn.
struct Players : ::testing::Test {
    testing::TestShow t;
    Show& s = t.s();
    Pixel* texture_a = s.buffers.texture_a;
    Pixel* texture_a_neg = s.buffers.texture_a_neg;
    std::vector<Pixel> before;
    Players() {
        for (int32_t f = 0; f < span_frame_count; ++f)
            store_spans(s, f,
                        {{static_cast<uint32_t>(1200 * f), static_cast<uint32_t>(2 * (f + 1))}});
        std::mt19937 random(99);
        for (int k = 0; k < 2 * page_pixels; ++k) page(s)[k] = static_cast<Pixel>(random());
        before.assign(page(s), page(s) + 2 * page_pixels);
    }
    // The frame whose pixels changed on the visible page (-1 if none or not a single one).
    int changed_frame() const {
        int first = -1, last = -1;
        for (int k = 0; k < page_pixels; ++k) {
            if (s.buffers.back_buffer[k] == before[k]) continue;
            if (first < 0) first = k;
            last = k;
        }
        if (first < 0 || first % 600 != 0) return -1;
        const int frame = first / 600;
        return last == first + frame ? frame : -1;
    }
    bool exchanged() const {
        return s.buffers.texture_a == texture_a_neg && s.buffers.texture_a_neg == texture_a;
    }
};

TEST_F(Players, InvertAWrapsFromFrame50) {
    struct Case {
        int32_t counter, drawn, counter_after;
        bool exchange;
    };
    for (const Case c : {Case{49, 49, 49, false}, Case{50, 50, 0, true}, Case{52, 52, 0, true}}) {
        std::copy(before.begin(), before.end(), page(s));
        s.buffers.texture_a = texture_a;
        s.buffers.texture_a_neg = texture_a_neg;
        s.anim.anim_frame_a = c.counter;
        s.anim.anim_frame_b = 77;
        play_spans_invert_a(s);
        EXPECT_EQ(changed_frame(), c.drawn) << "counter " << c.counter;
        EXPECT_EQ(s.anim.anim_frame_a, c.counter_after) << "counter " << c.counter;
        EXPECT_EQ(exchanged(), c.exchange) << "counter " << c.counter;
        EXPECT_EQ(s.anim.anim_frame_b, 77);
        // Inside the span every pixel is its complement.
        const int k = 600 * c.drawn;
        EXPECT_EQ(page(s)[k], static_cast<Pixel>(0xFFFF - before[k]));
    }
}

TEST_F(Players, InvertBAndRevealWrapFromFrame110) {
    struct Case {
        void (*play)(Show&);
        int32_t counter, drawn, counter_after;
        bool exchange;
    };
    const Case cases[] = {
        {play_spans_invert_b, 109, 109, 109, false}, {play_spans_invert_b, 110, 110, 60, true},
        {play_spans_invert_b, 112, 112, 60, true},   {play_spans_reveal, 109, 109, 109, false},
        {play_spans_reveal, 110, 110, 60, false},    {play_spans_reveal, 115, 115, 60, false},
    };
    for (const Case& c : cases) {
        std::copy(before.begin(), before.end(), page(s));
        s.buffers.texture_a = texture_a;
        s.buffers.texture_a_neg = texture_a_neg;
        s.anim.anim_frame_a = 7;
        s.anim.anim_frame_b = c.counter;
        c.play(s);
        EXPECT_EQ(changed_frame(), c.drawn) << "counter " << c.counter;
        EXPECT_EQ(s.anim.anim_frame_b, c.counter_after) << "counter " << c.counter;
        EXPECT_EQ(exchanged(), c.exchange) << "counter " << c.counter;
        EXPECT_EQ(s.anim.anim_frame_a, 7);
    }
}

TEST_F(Players, RevealCopiesTheSecondPageInsideTheSpans) {
    s.anim.anim_frame_b = 100;
    play_spans_reveal(s);
    const Pixel* visible = page(s);
    const Pixel* second = visible + page_pixels;
    for (int k = 60000; k <= 60100; ++k) EXPECT_EQ(visible[k], second[k]) << k;
    EXPECT_TRUE(std::equal(second, second + page_pixels, before.begin() + page_pixels));
    EXPECT_TRUE(std::equal(visible, visible + 60000, before.begin()));
    EXPECT_TRUE(std::equal(visible + 60101, visible + page_pixels, before.begin() + 60101));
}

TEST_F(Players, InvertingTwiceRestoresThePage) {
    for (int32_t f : {0, 33, 49}) {
        s.anim.anim_frame_a = f;
        play_spans_invert_a(s);
        s.anim.anim_frame_a = f;
        play_spans_invert_a(s);
        EXPECT_TRUE(std::equal(page(s), page(s) + page_pixels, before.begin())) << "frame " << f;
    }
}

} // namespace
} // namespace retrace
