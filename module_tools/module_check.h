// The checker for a module that comes from outside the program. The loader and the player
// trust their module: they follow its offsets, counts and card addresses without a test. So
// before a file from elsewhere reaches them, every field they will follow is verified
// against the file's own size and against the card's memory.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace retrace {

// Largest module the program takes: well above what 256 full patterns, 128 instruments and
// the card's 1 MiB of samples need.
inline constexpr uint32_t module_check_max_bytes = 16u << 20;

// Empty when the player may load and play the module; otherwise one line naming the first
// field found wrong, where it is and its value, e.g. "pattern 3 row 12: channel 30 is not
// below channel_count 24". `warning`, when given, receives one line on what the player
// plays but not as the module means it (empty if nothing): samples that end in the last
// (sample block size mod 16) bytes of the sample block, which the upload never sends to the
// card. Such a module is legal (stored modules may have it) and plays.
std::string check_module(std::span<const uint8_t> module, std::string* warning = nullptr);

} // namespace retrace
