// The show's font, kept in data/font.txt as a text picture and turned into the bitmap the
// text writers read when the program is compiled: 280 x 15 bytes, row by row, glyph k in
// columns 10k to 10k+9, 191 for a set pixel and 0 for a clear one. A malformed font.txt
// fails the build (the parser throws during constant evaluation).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "embedded/font_txt.h"

namespace retrace {

inline constexpr int font_glyphs = 28;
inline constexpr int glyph_width = 10;
inline constexpr int glyph_height = 15;
inline constexpr int font_stride = font_glyphs * glyph_width; // 280
inline constexpr uint8_t font_set_value = 191;

using FontBitmap = std::array<uint8_t, font_stride * glyph_height>;

// Text format: outside a glyph, blank lines and lines starting with '#' are skipped; a
// glyph is a line "glyph <code>" (code 'a' to '|', glyph code - 'a') followed by exactly 15
// rows of 10 characters, '#' set and '.' clear. Every glyph appears once.
constexpr FontBitmap parse_font(const unsigned char* text, std::size_t size) {
    FontBitmap bitmap{};
    std::array<bool, font_glyphs> seen{};
    std::size_t pos = 0;
    // One line as [begin, end) without its line break (and a carriage return before it).
    struct Line {
        std::size_t begin = 0, end = 0;
        constexpr std::size_t length() const { return end - begin; }
    };
    auto next_line = [&]() {
        Line line{pos, pos};
        while (line.end < size && text[line.end] != '\n') ++line.end;
        pos = line.end < size ? line.end + 1 : line.end;
        if (line.end > line.begin && text[line.end - 1] == '\r') --line.end;
        return line;
    };
    constexpr char header[] = "glyph ";
    constexpr std::size_t header_length = sizeof header - 1;
    while (pos < size) {
        const Line line = next_line();
        if (line.length() == 0 || text[line.begin] == '#') continue;
        bool is_header = line.length() == header_length + 1;
        for (std::size_t i = 0; is_header && i < header_length; ++i)
            is_header = text[line.begin + i] == static_cast<unsigned char>(header[i]);
        if (!is_header) throw std::invalid_argument("font.txt: expected a line \"glyph <code>\"");
        const int glyph = static_cast<int>(text[line.end - 1]) - 'a';
        if (glyph < 0 || glyph >= font_glyphs)
            throw std::invalid_argument("font.txt: glyph code outside a to |");
        if (seen[glyph]) throw std::invalid_argument("font.txt: glyph given twice");
        seen[glyph] = true;
        for (int row = 0; row < glyph_height; ++row) {
            if (pos >= size) throw std::invalid_argument("font.txt: glyph cut short");
            const Line pixels = next_line();
            if (pixels.length() != glyph_width)
                throw std::invalid_argument("font.txt: glyph row not 10 wide");
            for (int column = 0; column < glyph_width; ++column) {
                const unsigned char c = text[pixels.begin + column];
                if (c != '#' && c != '.')
                    throw std::invalid_argument("font.txt: pixel neither '#' nor '.'");
                bitmap[row * font_stride + glyph * glyph_width + column] =
                    c == '#' ? font_set_value : 0;
            }
        }
    }
    for (bool present : seen)
        if (!present) throw std::invalid_argument("font.txt: a glyph is missing");
    return bitmap;
}

inline constexpr FontBitmap font = parse_font(font_txt, font_txt_size);

} // namespace retrace
