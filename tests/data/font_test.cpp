#include <gtest/gtest.h>

#include <set>

#include "data/font.h"

namespace retrace {
namespace {

TEST(Font, BitmapHoldsOnlyClearAndSetBytes) {
    static_assert(font.size() == 280 * 15);
    std::set<int> values(font.begin(), font.end());
    EXPECT_EQ(values, (std::set<int>{0, 191}));
}

int set_pixels(int glyph) {
    int n = 0;
    for (int r = 0; r < glyph_height; ++r)
        for (int c = 0; c < glyph_width; ++c)
            n += font[r * font_stride + glyph * glyph_width + c] != 0;
    return n;
}

TEST(Font, GlyphTwentySixIsBlankAndEveryOtherGlyphHasPixels) {
    EXPECT_EQ(set_pixels(26), 0);
    for (int glyph = 0; glyph < font_glyphs; ++glyph)
        if (glyph != 26) {
            EXPECT_GT(set_pixels(glyph), 0) << "glyph " << glyph;
        }
}

TEST(Font, LettersDifferFromEachOther) {
    for (int a = 0; a < 26; ++a)
        for (int b = a + 1; b < 26; ++b) {
            bool same = true;
            for (int r = 0; r < glyph_height && same; ++r)
                for (int c = 0; c < glyph_width && same; ++c)
                    same = font[r * font_stride + a * 10 + c] == font[r * font_stride + b * 10 + c];
            EXPECT_FALSE(same) << char('a' + a) << " and " << char('a' + b);
        }
}

// The parser is what turns an edited font.txt into the bitmap; a mistake in the file must
// not slip through as a shifted or partly empty font.
std::string glyph_block(char code, const char* row = "#.........") {
    // Appended piece by piece: GCC 12 at -O3 warns falsely about string concatenation here.
    std::string block = "glyph ";
    block.push_back(code);
    block.push_back('\n');
    for (int r = 0; r < 15; ++r) {
        block.append(row);
        block.push_back('\n');
    }
    return block;
}
std::string whole_font() {
    std::string text = "# comment\n\n";
    for (char code = 'a'; code <= '|'; ++code) text += glyph_block(code);
    return text;
}
FontBitmap parse(const std::string& text) {
    return parse_font(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

TEST(Font, ParserPlacesGlyphsByTheirCode) {
    std::string text = whole_font();
    // Glyph '|' (27) given with its pixel in the last column, CRLF line ends.
    text = text.substr(0, text.find("glyph |"));
    for (char c : glyph_block('|', ".........#"))
        text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const FontBitmap bitmap = parse(text);
    EXPECT_EQ(bitmap[0], 191);
    EXPECT_EQ(bitmap[1], 0);
    EXPECT_EQ(bitmap[270], 0);
    EXPECT_EQ(bitmap[279], 191);
    EXPECT_EQ(bitmap[14 * 280 + 279], 191);
}

TEST(Font, ParserRejectsMalformedFiles) {
    const std::string good = whole_font();
    const std::string missing = good.substr(0, good.find("glyph |"));
    const std::string twice = good + glyph_block('a');
    std::string narrow = good;
    narrow.erase(narrow.find("#.........") + 1, 1); // a row one pixel short
    std::string bad_pixel = good;
    bad_pixel[bad_pixel.find("#.........")] = 'x';
    const std::string bad_code = good + glyph_block('}');
    const std::string cut_short = good.substr(0, good.size() - 11);
    for (const std::string* text : std::initializer_list<const std::string*>{
             &missing, &twice, &narrow, &bad_pixel, &bad_code, &cut_short})
        EXPECT_THROW(parse(*text), std::invalid_argument);
}

} // namespace
} // namespace retrace
