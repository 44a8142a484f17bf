// Converter from the tracker module a musician edits (XM, linear frequencies) to the show's own
// packed module (MXM): card-ready sample headers, envelopes as segments, packed patterns and
// delta-coded sample data laid out from card address 0.
//
// The player acts on a small set of effects; everything the XM says that the show's player
// would not do (an ignored effect, a panning envelope, Amiga frequencies, a 33rd channel, ...)
// is listed in `reports`, each naming the feature and where it is, so that nothing is dropped
// without the musician hearing of it. Input the converter cannot read at all (a truncated file,
// a wrong signature, compressed samples) throws XmFormatError with a one-line reason.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace retrace {

struct XmFormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One feature of the XM that the converted module does not keep. Positions that do not apply
// are -1: module-wide features have none, instrument features name only the instrument, cell
// features name the first order position that plays the pattern (-1 if none does), the
// pattern, the row and the channel.
struct XmReport {
    std::string feature;
    int order = -1;
    int pattern = -1;
    int row = -1;
    int channel = -1;
    int instrument = -1;

    std::string text() const;
};

struct XmConversion {
    std::vector<uint8_t> module;
    std::vector<XmReport> reports;
};

// Lowest and highest pitch (1/256 semitone, larger = lower) that slides and arpeggios of a
// converted module may reach: linear period 0 at the top of the XM scale (ten octaves above the
// lowest C), and four octaves below the lowest C at the bottom, where the chip's frequency
// register runs out of resolution.
inline constexpr int32_t converted_pitch_min = -18432;
inline constexpr int32_t converted_pitch_max = 24576;

// The card holds 1 MiB of sample memory; 16-bit samples may not cross a 256 KiB bank.
inline constexpr uint32_t card_memory_bytes = 1u << 20;
inline constexpr uint32_t card_bank_bytes = 1u << 18;

XmConversion convert_xm(std::span<const uint8_t> xm);

} // namespace retrace
