// The show's texts as TextStrings: 8-bit codes 'a' to 'z', '{' for a blank and '|' for the
// comma, each string ended by '$'. Written as string literals so they read as text; stored
// as bytes because the writers take the codes as unsigned 8-bit values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace retrace {

// The bytes of a string literal without its terminating zero.
template <std::size_t N>
constexpr std::array<uint8_t, N - 1> text_bytes(const char (&text)[N]) {
    std::array<uint8_t, N - 1> bytes{};
    for (std::size_t i = 0; i + 1 < N; ++i) bytes[i] = static_cast<uint8_t>(text[i]);
    return bytes;
}

// Codes of the TextString that starts at `offset`, up to its '$'.
template <std::size_t N>
constexpr std::size_t text_length(const std::array<uint8_t, N>& table, std::size_t offset) {
    std::size_t n = 0;
    while (offset + n < N && table[offset + n] != '$') ++n;
    return n;
}

// The title scene's five lines, one after the other: the group's name and "presents" (11
// codes each, padded with blanks) zoom along a path; the three credit lines (15 codes) ride
// on the sliding strips.
inline constexpr auto credit_texts = text_bytes(
    "duskveil{{{$"
    "code{{{{corvane$"
    "gfx{{{{{wrenfal$"
    "msx{{{{{ashlock$"
    "presents{{{$");
inline constexpr std::size_t credit_name = 0;
inline constexpr std::size_t credit_code = 12;
inline constexpr std::size_t credit_gfx = 28;
inline constexpr std::size_t credit_msx = 44;
inline constexpr std::size_t credit_presents = 60;
static_assert(text_length(credit_texts, credit_name) == 11);
static_assert(text_length(credit_texts, credit_code) == 15);
static_assert(text_length(credit_texts, credit_gfx) == 15);
static_assert(text_length(credit_texts, credit_msx) == 15);
static_assert(text_length(credit_texts, credit_presents) == 11);
static_assert(credit_presents + 12 == credit_texts.size());

} // namespace retrace
