// The show's texts as TextStrings: 8-bit codes 'a' to 'z', '{' for a blank and '|' for the
// comma, each string ended by '$'. Written as string literals so they read as text; stored
// as bytes because the writers take the codes as unsigned 8-bit values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace retrace {

// The bytes of a string literal without its terminating zero.
template <std::size_t N> constexpr std::array<uint8_t, N - 1> text_bytes(const char (&text)[N]) {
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
// on the sliding strips, each placed so that its role word sits inside the title image's
// ellipse and its name ends before the image's line begins (strip b is the image turned
// round, so its role word comes first).
// clang-format off
inline constexpr auto credit_texts = text_bytes(
    "duskveil{{{$"
    "corvane{{{code{$"
    "{gfx{{{{wrenfal$"
    "ashlock{{{{msx{$"
    "presents{{{$");
// clang-format on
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

namespace retrace {

// The poem under the middle scenes: 18 lines of 27 codes and '$', back to back, so the next
// line is always 28 bytes on. Line 12 holds a '[', which the font has no glyph for; that
// line is current only while nothing draws text.
inline constexpr std::size_t poem_line_bytes = 28;
inline constexpr std::size_t poem_line_count = 18;
// clang-format off
inline constexpr auto poem_lines = text_bytes(
    "{{{{{so{{{{{{{{{{{{{{{{{{{{$"
    "{{{{{where{am{i{{{{{{{{{{{{$"
    "{{{i{cannot{find{anything{{$"
    "{{{{{{{{{{{{{{{{{{{{{{{{{{{$"
    "{{{i{want{to{look{through{{$"
    "{{{{{{{{the{window{{{{{{{{{$"
    "{{but{i{can{not{find{them{{$"
    "{{{{{{{{{{{{{{{{{{{{{{{{{{{$"
    "{i{feel{i{need{to{walk{out{$"
    "{{{{{but{where{is{exit{{{{{$"
    "{{{{{{{{{{{{{{{{{{{{{{{{{{{$"
    "{{{{{{{{{{tombstone{{{{{{{{$"
    "{{{{{{{{{{{{{{{{{{{{{{[{{{{$"
    "{{{{prisoner{in{own{home{{{$"
    "{{{{{{{{{{{{{{{{{{{{{{{{{{{$"
    "{saliva{shines{in{darkness{$"
    "{{{{{{{{{{{{{{{{{{{{{{{{{{{$"
    "{{{{{{{{singularity{{{{{{{{$");
// clang-format on
static_assert(poem_lines.size() == poem_line_bytes * poem_line_count);

// The finale's greetings: 11 codes and '$' each, written one after the other at column 180
// of the title band. Every one is a group or a handle of our own invention; none names a real
// group, product or person (the README's credits say who they are). The names stand in the
// last seven cells (columns 220 to 289), where the title image's ring encloses them clear of
// its outline; a shorter name moves one cell right, towards the ring's middle.
inline constexpr std::size_t greeting_bytes = 12;
inline constexpr std::size_t greeting_count = 18;
// clang-format off
inline constexpr auto greetings = text_bytes(
    "{{{{brimhex$"
    "{{{{velkora$"
    "{{{{{yorpik$"
    "{{{{oxlumen$"
    "{{{{tarnhol$"
    "{{{{{juvrek$"
    "{{{{glimmet$"
    "{{{{krelmir$"
    "{{{{vexamor$"
    "{{{{{blivx{$"
    "{{{{haxmoor$"
    "{{{{wyrmfex$"
    "{{{{{frumel$"
    "{{{{ozmarin$"
    "{{{{plasmek$"
    "{{{{{mnork{$"
    "{{{{thundix$"
    "{{{{cindroq$");
// clang-format on
static_assert(greetings.size() == greeting_bytes * greeting_count);

// Every entry of a table is `length` codes ended by one '$', and (when `glyphs_only`) uses
// only codes the font draws.
template <std::size_t N>
constexpr bool well_formed(const std::array<uint8_t, N>& table, std::size_t slot,
                           bool glyphs_only) {
    for (std::size_t start = 0; start < N; start += slot) {
        if (text_length(table, start) != slot - 1) return false;
        for (std::size_t i = start; i + 1 < start + slot; ++i) {
            const uint8_t c = table[i];
            if (glyphs_only && !((c >= 'a' && c <= 'z') || c == '{' || c == '|')) return false;
        }
    }
    return true;
}
static_assert(well_formed(poem_lines, poem_line_bytes, false));
static_assert(well_formed(greetings, greeting_bytes, true));

} // namespace retrace
