/*
 * Checks the text drawing against the font bitmap itself, so the expected picture is derived from
 * font data, not from stored images. Each page test fills the back buffer with a known pattern,
 * draws a string ending in '$' through the shared text state, then looks for pixels that left the
 * pattern. Codes count from 'a', and each takes a cell 10 pixels wide and 15 high. The wide
 * variant is checked on a separate 640-pixel canvas.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/font.h"
#include "screen/text.h"
#include "support/test_show.h"

namespace retrace {
namespace {

// Glyphs lie side by side in one sheet, so moving down a row adds font_stride, whichever glyph is
// read.
bool font_set(int glyph, int r, int c) {
    return font[r * font_stride + glyph * glyph_width + c] != 0;
}

// A page filled with a pattern that no writer produces, so every changed pixel shows.
void fill_page(Show& s) {
    for (int i = 0; i < page_pixels; ++i)
        s.buffers.back_buffer[i] = static_cast<Pixel>(0x1234 + i % 7);
}
// Must stay the same formula as fill_page, or untouched pixels count as changed. Its values run
// from 0x1234 to 0x123A, so white never matches one.
Pixel pattern(int i) {
    return static_cast<Pixel>(0x1234 + i % 7);
}

void draw(Show& s, const std::string& text, int x, int y) {
    // The pointer borrows the string's storage, which only has to last until draw_text returns.
    s.anim.text_ptr = reinterpret_cast<const uint8_t*>(text.c_str());
    s.text.text_x = x;
    s.text.text_y = y;
    draw_text(s);
}

int changed_pixels(const Show& s) {
    int n = 0;
    for (int i = 0; i < page_pixels; ++i) n += s.buffers.back_buffer[i] != pattern(i);
    return n;
}

TEST(DrawText, EmptyStringAndBlankCodeDrawNothing) {
    testing::TestShow t;
    Show& s = t.s();
    for (const char* text : {"$", "{$", "{{{{{{{$"}) {
        fill_page(s);
        draw(s, text, 40, 30);
        EXPECT_EQ(changed_pixels(s), 0) << text;
    }
}

TEST(DrawText, OnlySetFontPixelsTurnWhite) {
    testing::TestShow t;
    Show& s = t.s();
    fill_page(s);
    const int x = 37, y = 101;
    draw(s, "ab|$", x, y);
    int expected = 0;
    for (int k = 0; k < 3; ++k) {
        // '|' is code 124, and 124 - 97 gives glyph 27, while 'a' and 'b' are 0 and 1.
        const int glyph = k == 2 ? 27 : k;
        for (int r = 0; r < 15; ++r)
            for (int c = 0; c < 10; ++c) {
                const int i = (y + r) * 320 + x + 10 * k + c;
                if (font_set(glyph, r, c)) {
                    EXPECT_EQ(s.buffers.back_buffer[i], 0xFFFF);
                    ++expected;
                } else {
                    EXPECT_EQ(s.buffers.back_buffer[i], pattern(i));
                }
            }
    }
    EXPECT_EQ(changed_pixels(s), expected); // and nothing outside the three cells
}

TEST(DrawText, BlankCodeAdvancesThePenOneCell) {
    testing::TestShow t;
    Show& s = t.s();
    fill_page(s);
    draw(s, "{m$", 0, 0);
    std::vector<Pixel> with_blank(s.buffers.back_buffer, s.buffers.back_buffer + page_pixels);
    // The page is refilled so that both pictures start from the same background and differ only by
    // what was drawn.
    fill_page(s);
    draw(s, "m$", 10, 0);
    EXPECT_EQ(std::vector<Pixel>(s.buffers.back_buffer, s.buffers.back_buffer + page_pixels),
              with_blank);
}

TEST(DrawText, PoemLineAtColumnTwentyCoversColumnsTwentyTo289) {
    testing::TestShow t;
    Show& s = t.s();
    fill_page(s);
    // Every code of a 27-code line is 'm', whose cell has pixels in its first and last
    // non-empty columns, so the covered span is exactly the 27 cells' reach.
    draw(s, std::string(27, 'm') + "$", 20, 200);
    // Starting values outside the page make the column checks fail if nothing was drawn.
    int first = 320, last = -1;
    for (int i = 0; i < page_pixels; ++i)
        if (s.buffers.back_buffer[i] != pattern(i)) {
            EXPECT_GE(i / 320, 200);
            EXPECT_LT(i / 320, 215);
            first = std::min(first, i % 320);
            last = std::max(last, i % 320);
        }
    int glyph_first = 10, glyph_last = -1;
    for (int r = 0; r < 15; ++r)
        for (int c = 0; c < 10; ++c)
            if (font_set('m' - 'a', r, c))
                glyph_first = std::min(glyph_first, c), glyph_last = std::max(glyph_last, c);
    EXPECT_EQ(first, 20 + glyph_first);
    // The 27th cell starts at 20 + 26 * 10 = 280, so its last possible column is 289.
    EXPECT_EQ(last, 20 + 26 * 10 + glyph_last);
    EXPECT_LE(last, 289);
}

TEST(DrawText, CodeOutsideTheFontOnlyAdvancesThePen) {
    // '[' is glyph 250, far past the 28 in the bitmap: it takes a cell and draws nothing.
    testing::TestShow t;
    Show& s = t.s();
    fill_page(s);
    // '[' is 91, and 91 - 97 = -6 wraps to 250 in a byte. The '{' string below is the reference,
    // as it also moves the pen without drawing.
    draw(s, "m[m$", 0, 0);
    std::vector<Pixel> with_code(s.buffers.back_buffer, s.buffers.back_buffer + page_pixels);
    fill_page(s);
    draw(s, "m{m$", 0, 0);
    EXPECT_EQ(std::vector<Pixel>(s.buffers.back_buffer, s.buffers.back_buffer + page_pixels),
              with_code);
}

TEST(DrawText, RunsPastTheRightEdgeOntoTheNextRow) {
    testing::TestShow t;
    Show& s = t.s();
    fill_page(s);
    draw(s, "{m$", 310, 50); // the 'm' cell starts at column 320 of row 50 = column 0 of row 51
    for (int r = 0; r < 15; ++r)
        for (int c = 0; c < 10; ++c) {
            const int i = (51 + r) * 320 + c;
            // Comparing two truth values checks both ways: set font pixels are white and unset
            // ones are not.
            EXPECT_EQ(s.buffers.back_buffer[i] == 0xFFFF, font_set('m' - 'a', r, c))
                << r << "," << c;
        }
}

TEST(DrawTextWide, DoublesPixelsAcrossAndStepsTwentyPixels) {
    testing::TestShow t;
    Show& s = t.s();
    std::vector<Pixel> canvas(640 * 30, 0x0042);
    const std::string text = "k{z$";
    s.anim.text_ptr = reinterpret_cast<const uint8_t*>(text.c_str());
    s.text.text_x = 3;
    s.text.text_y = 7;
    draw_text_wide(s, canvas.data());
    int white = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 640; ++x) {
            // Only columns are halved, rows are not. For x = 46, cx is 43, which is cell 2, font
            // column 1 of 'z'.
            const int cx = x - 3, cy = y - 7;
            bool expected = false;
            if (cy >= 0 && cy < 15 && cx >= 0 && cx < 60) {
                const int cell = cx / 20, c = (cx % 20) / 2;
                const int glyph = cell == 0 ? 'k' - 'a' : cell == 1 ? 26 : 'z' - 'a';
                expected = font_set(glyph, cy, c);
            }
            const Pixel p = canvas[y * 640 + x];
            EXPECT_EQ(p, expected ? 0xFFFF : 0x0042) << x << "," << y;
            white += p == 0xFFFF;
        }
    // Guards against the loop passing merely because the font pixels it read were all unset.
    EXPECT_GT(white, 0);
    // The pen is left where it was.
    EXPECT_EQ(s.text.text_x, 3);
    EXPECT_EQ(s.text.text_y, 7);
}

} // namespace
} // namespace retrace
