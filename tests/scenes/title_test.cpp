#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clearance.h"
#include "data/texts.h"
#include "embedded/pictures_bin.h"
#include "runner/bytes.h"
#include "scene_driver.h"
#include "scenes/scenes.h"
#include "screen/text.h"

namespace retrace {
namespace {

using testing::SceneDriver;
using testing::StopScene;

const uint8_t* title_image() {
    return pictures_bin + 3 * 4608;
}

struct TitleTest : ::testing::Test {
    testing::TestShow t;
    Show& s = t.s();
    void SetUp() override {
        // Textures the scene lays out, each a pattern of its own so every source shows.
        testing::fill_pattern(s.buffers.texture_d, texture_pixels, 1);
        testing::fill_pattern(s.buffers.texture_a, texture_pixels, 2);
    }
    Pixel* second_page() { return s.buffers.back_buffer + page_pixels; }
    // Runs the scene, one tick per frame, up to and including frame `stop` (0: to its end).
    SceneDriver& run(uint64_t stop, std::vector<uint64_t> keep = {}) {
        driver = std::make_unique<SceneDriver>(s, tick_s1, 60,
                                               [](uint64_t k) { return static_cast<uint32_t>(k); });
        driver->keep_frames(std::move(keep));
        driver->stop_after(stop);
        try {
            scene_title(s);
        } catch (const StopScene&) {
        }
        return *driver;
    }
    std::unique_ptr<SceneDriver> driver;
};

// The texture as the scene lays it out: 240 rows, each texture row and its first 64 again.
Pixel laid_out(const Pixel* texture, int i) {
    return texture[(i / 320) * 256 + (i % 320) % 256];
}

TEST_F(TitleTest, FirstFrameShowsOnlyTheBackgroundTexture) {
    run(1, {1});
    // title_slide 640 puts every strip's empty half on the page, and the 1x1 zoom blocks
    // sample a blank cell: nothing but texture_d may be seen.
    const std::vector<Pixel>& frame = driver->frame(1);
    int differing = 0;
    for (int i = 0; i < page_pixels; ++i) differing += frame[i] != laid_out(s.buffers.texture_d, i);
    EXPECT_EQ(differing, 0);
    for (int i = 0; i < page_pixels; ++i)
        ASSERT_EQ(second_page()[i], laid_out(s.buffers.texture_a, i)) << i;
}

TEST_F(TitleTest, StripsHoldTheTitleImageAndTheirCreditLines) {
    run(1);
    const Buffers& b = s.buffers;
    int text_pixels = 0;
    for (int y = 0; y < 45; ++y)
        for (int x = 0; x < 640; ++x) {
            const Pixel a = b.title_strip_a[y * 640 + x];
            const Pixel c = b.title_strip_c[y * 640 + x];
            // Strip b is strip a turned by 180 degrees, apart from its own credit line.
            const Pixel turned = b.title_strip_b[(44 - y) * 640 + (639 - x)];
            const bool in_text_a = y >= 16 && y < 31 && x >= 16 && x < 316;
            const bool in_text_b =
                (44 - y) >= 16 && (44 - y) < 31 && (639 - x) >= 327 && (639 - x) < 627;
            const Pixel image = x < 129 || x >= 320 ? 0 : title_image()[y * 320 + x];
            if (in_text_a) {
                EXPECT_TRUE(a == image || a == 0xFFFF) << x << "," << y;
                EXPECT_TRUE(c == image || c == 0xFFFF) << x << "," << y;
                text_pixels += a == 0xFFFF && image == 0;
            } else {
                EXPECT_EQ(a, image) << x << "," << y;
                EXPECT_EQ(c, image) << x << "," << y;
            }
            if (!in_text_b) {
                EXPECT_EQ(turned, image) << x << "," << y;
            }
        }
    EXPECT_GT(text_pixels, 200);
    // The "code" and "msx" lines differ, so strips a and c do too.
    EXPECT_NE(std::vector<Pixel>(b.title_strip_a, b.title_strip_a + 28800),
              std::vector<Pixel>(b.title_strip_c, b.title_strip_c + 28800));
}

TEST_F(TitleTest, StencilShowsTheSecondPageWhereTheStripIsSet) {
    // A strip whose halves differ: pixel (x, y) of the left half set when (x + y) % 3 == 0,
    // of the right half when x % 4 == 1.
    std::vector<Pixel> strip(640 * 45, 0);
    for (int y = 0; y < 45; ++y)
        for (int x = 0; x < 320; ++x) {
            if ((x + y) % 3 == 0) strip[y * 640 + x] = 0x00FF;
            if (x % 4 == 1) strip[y * 640 + 320 + x] = 0x8000;
        }
    testing::fill_pattern(s.buffers.back_buffer, 2 * page_pixels, 9);
    struct Case {
        int32_t offset_bytes;
        bool (*set)(int x, int y);
    };
    const Case cases[] = {
        {0, [](int x, int y) { return (x + y) % 3 == 0; }}, // at rest: the left half
        {640, [](int x, int) { return x % 4 == 1; }},       // the right half
        {2,
         [](int x, int y) {
             return x < 319 ? (x + 1 + y) % 3 == 0 : (319 + 1) % 4 == 1;
         }}, // one pixel on
    };
    for (const Case& c : cases) {
        testing::fill_pattern(s.buffers.back_buffer, page_pixels, 10);
        const std::vector<Pixel> before(s.buffers.back_buffer, s.buffers.back_buffer + page_pixels);
        draw_title_stencil(s, strip.data(), c.offset_bytes, 100);
        for (int i = 0; i < page_pixels; ++i) {
            const int row = i / 320, x = i % 320;
            const bool shown = row >= 100 && row < 145 && c.set(x, row - 100);
            ASSERT_EQ(s.buffers.back_buffer[i], shown ? second_page()[i] : before[i])
                << "offset " << c.offset_bytes << " pixel " << x << "," << row;
        }
    }
}

TEST_F(TitleTest, PathStartsAtRowsTenAndTwoHundredTenAndEndsInCopies) {
    build_title_path(s);
    const uint8_t* path = s.buffers.path_table_2;
    // Entry 0 (i = -48): t1 = -128, t2 = -110, column 308.
    EXPECT_EQ(load_i32(path), 10 * 640 + 2 * 308);
    EXPECT_EQ(load_i32(path + 4), 210 * 640 + 2 * 308);
    // Entry 143 (i = 95): the swing's far left, t1 = 180, t2 = 17.
    EXPECT_EQ(load_i32(path + 8 * 143), 137 * 640);
    EXPECT_EQ(load_i32(path + 8 * 143 + 4), 83 * 640);
    // Entry 187 (i = 139) and its ten copies: t1 = 134, t2 = -103.
    for (int e = 187; e < title_path_entries; ++e) {
        EXPECT_EQ(load_i32(path + 8 * e), 17 * 640 + 2 * 46) << e;
        EXPECT_EQ(load_i32(path + 8 * e + 4), 203 * 640 + 2 * 46) << e;
    }
}

TEST_F(TitleTest, ZoomBlockSamplesOneStepInFromTheCorner) {
    std::vector<Pixel> strip(256 * 15, 0);
    const int32_t at = (100 * 320 + 50) * 2;
    // sx = sy = 1: one sample, at column 255 of row 14.
    strip[14 * 256 + 255] = 1;
    testing::fill_pattern(s.buffers.back_buffer, page_pixels, 3);
    std::vector<Pixel> before(s.buffers.back_buffer, s.buffers.back_buffer + page_pixels);
    draw_zoom_block(s, strip.data(), at, 1, 1);
    for (int i = 0; i < page_pixels; ++i)
        ASSERT_EQ(s.buffers.back_buffer[i],
                  i == 100 * 320 + 50 ? static_cast<Pixel>(~before[i]) : before[i]);
    // Everything else set and that cell blank, as in the text strips: nothing inverts.
    std::fill(strip.begin(), strip.end(), 1);
    strip[14 * 256 + 255] = 0;
    testing::fill_pattern(s.buffers.back_buffer, page_pixels, 3);
    draw_zoom_block(s, strip.data(), at, 1, 1);
    EXPECT_EQ(std::vector<Pixel>(s.buffers.back_buffer, s.buffers.back_buffer + page_pixels),
              before);
}

TEST_F(TitleTest, ZoomBlockAtFullSizeInvertsTheEightLetterCells) {
    // sx = 256, sy = 15: steps of 65535, so block pixel (x, r) samples strip (x, r) exactly.
    std::vector<Pixel> strip(256 * 15);
    testing::fill_pattern(strip.data(), 256 * 15, 4);
    for (Pixel& p : strip) p = p & 1;
    testing::fill_pattern(s.buffers.back_buffer, page_pixels, 5);
    const std::vector<Pixel> before(s.buffers.back_buffer, s.buffers.back_buffer + page_pixels);
    draw_zoom_block(s, strip.data(), (20 * 320 + 7) * 2, 256, 15);
    for (int i = 0; i < page_pixels; ++i) {
        const int r = i / 320 - 20, x = i % 320 - 7;
        const bool inverted = r >= 0 && r < 15 && x >= 0 && x < 160 && strip[r * 256 + x] != 0;
        ASSERT_EQ(s.buffers.back_buffer[i], inverted ? static_cast<Pixel>(~before[i]) : before[i])
            << i;
    }
}

TEST_F(TitleTest, ZoomBlocksOnTheirWholePathWriteOnlyInsideThePage) {
    // The page inside guard space: everything around it must stay as it was.
    constexpr int guard = 8 * 320;
    std::vector<Pixel> memory(guard + page_pixels + guard);
    testing::fill_pattern(memory.data(), static_cast<int>(memory.size()), 6);
    const std::vector<Pixel> original = memory;
    s.buffers.back_buffer = memory.data() + guard;
    build_title_path(s);
    const std::vector<Pixel> full(256 * 15, 0xFFFF);

    int32_t zoom_x = 256, zoom_y = 256;
    int rows_above = 0, rows_below = 0;
    for (int e = 0; e < title_path_entries; ++e, zoom_x += 522, zoom_y += 29) {
        const int32_t sx = zoom_x / 256, sy = zoom_y / 256;
        for (int block = 0; block < 2; ++block) {
            const int32_t offset = load_i32(s.buffers.path_table_2 + 8 * e + 4 * block);
            const int top = offset >= 0 ? offset / 640 : -((-offset + 639) / 640);
            rows_above = std::max(rows_above, -top);
            rows_below = std::max(rows_below, top + sy - 240);
            draw_zoom_block(s, full.data(), offset, sx, sy);
        }
    }
    // The path does leave the page (the case this guards against) ...
    EXPECT_EQ(rows_above, 10);
    EXPECT_EQ(rows_below, 2);
    // ... and the memory around the page never changes.
    for (int i = 0; i < guard; ++i) ASSERT_EQ(memory[i], original[i]) << "before the page, " << i;
    for (int i = guard + page_pixels; i < static_cast<int>(memory.size()); ++i)
        ASSERT_EQ(memory[i], original[i]) << "after the page, " << i - guard - page_pixels;
    s.buffers.back_buffer = s.buffers.back_buffer_allocation;
}

TEST_F(TitleTest, LargestBlockCoversTwoHundredThirtyEightByTwentyTwo) {
    const std::vector<Pixel> full(256 * 15, 0xFFFF);
    std::fill(s.buffers.back_buffer, s.buffers.back_buffer + page_pixels, 0);
    // The zoom on the last frame of the main phase: 187 ticks from 256.
    draw_zoom_block(s, full.data(), (100 * 320 + 40) * 2, (256 + 522 * 187) / 256,
                    (256 + 29 * 187) / 256);
    int inverted = 0, left = 320, right = -1, top = 240, bottom = -1;
    for (int i = 0; i < page_pixels; ++i)
        if (s.buffers.back_buffer[i] == 0xFFFF) {
            ++inverted;
            left = std::min(left, i % 320), right = std::max(right, i % 320);
            top = std::min(top, i / 320), bottom = std::max(bottom, i / 320);
        }
    EXPECT_EQ(inverted, 238 * 22);
    EXPECT_EQ(left, 40);
    EXPECT_EQ(right, 277);
    EXPECT_EQ(top, 100);
    EXPECT_EQ(bottom, 121);
}

// The word of a credit line that glyph cell `cell` belongs to ("" for a blank).
std::string word_at(std::size_t credit, int cell) {
    const auto letter = [&](int c) {
        return c >= 0 && c < 15 && credit_texts[credit + static_cast<std::size_t>(c)] != '{';
    };
    if (!letter(cell)) return "";
    int first = cell;
    while (letter(first - 1)) --first;
    std::string word;
    for (int c = first; letter(c); ++c)
        word += static_cast<char>(credit_texts[credit + static_cast<std::size_t>(c)]);
    return word;
}

// The frozen picture as a viewer reads it. On each strip, every pixel of the credit line keeps
// at least three pixels of background between itself and the title image's line and ring
// (text and shape show the same texture, so nearer they would run together); the role word
// stands inside the ring and the member's name outside it.
TEST_F(TitleTest, FrozenFrameKeepsEveryLetterClearOfTheLineAndRingsTheRoleWords) {
    run(0, {378});
    const std::vector<Pixel>& frame = driver->frame(378);
    struct Strip {
        int page_row;
        std::size_t credit;
        int32_t text_x;
        bool turned; // strip b: the image turned by 180 degrees, its right half shown
    };
    const Strip strips[] = {
        {50, credit_code, 16, false}, {100, credit_gfx, 327, true}, {150, credit_msx, 16, false}};
    for (const Strip& strip : strips) {
        // The title image on these 45 rows of the page, as the strip at rest shows it.
        testing::Mask line{320, 45};
        for (int y = 0; y < 45; ++y)
            for (int x = 0; x < 320; ++x) {
                const int ix = strip.turned ? 319 - x : x, iy = strip.turned ? 44 - y : y;
                if (ix >= 129 && title_image()[iy * 320 + ix] != 0) line.put(x, y);
            }
        const testing::Mask inside = testing::enclosed_by(line);
        // The credit line alone, drawn where the scene draws it.
        std::vector<Pixel> canvas(640 * 45, 0);
        s.anim.text_ptr = credit_texts.data() + strip.credit;
        s.text.text_x = strip.text_x;
        s.text.text_y = 16;
        draw_text_wide(s, canvas.data());

        int letters = 0, role_pixels = 0;
        for (int y = 0; y < 45; ++y)
            for (int x = 0; x < 320; ++x) {
                const int column = x + (strip.turned ? 320 : 0);
                const bool text = canvas[static_cast<std::size_t>(y * 640 + column)] == 0xFFFF;
                // The frame shows the second texture exactly on the line and the text.
                const int i = (strip.page_row + y) * 320 + x;
                const Pixel front = laid_out(s.buffers.texture_a, i),
                            back = laid_out(s.buffers.texture_d, i);
                if (front != back) {
                    ASSERT_EQ(frame[i], text || line.at(x, y) ? front : back)
                        << "pixel " << x << "," << strip.page_row + y;
                }
                if (!text) continue;
                ++letters;
                const std::string word = word_at(strip.credit, (column - strip.text_x) / 20);
                const bool role = word == "code" || word == "gfx" || word == "msx";
                role_pixels += role;
                EXPECT_GT(testing::distance_to(line, x, y, 3), 3)
                    << "\"" << word << "\" at " << x << "," << strip.page_row + y
                    << " is near the line";
                EXPECT_EQ(inside.at(x, y), role)
                    << "\"" << word << "\" at " << x << "," << strip.page_row + y
                    << (role ? " outside" : " inside") << " the ring";
            }
        EXPECT_GT(role_pixels, 100);
        EXPECT_GT(letters - role_pixels, 300); // the name
    }
}

TEST_F(TitleTest, MainPhaseThenHoldLastAbout6Point3Seconds) {
    run(0, {187, 188, 378});
    // One tick a frame: 188 drawn frames (clock 0 to 1504 in steps of 8), then the hold
    // runs to 3024 without drawing.
    EXPECT_EQ(driver->frames(), 378u);
    EXPECT_EQ(s.anim.scene_clock, 3024);
    EXPECT_EQ(s.anim.title_slide, 0);
    EXPECT_NE(driver->frame(187), driver->frame(188));
    EXPECT_EQ(driver->frame(188), driver->frame(378));
    EXPECT_EQ(std::vector<Pixel>(s.buffers.back_buffer, s.buffers.back_buffer + page_pixels),
              driver->frame(378));
}

} // namespace
} // namespace retrace
