// Converter from the tracker module a musician edits (XM, linear frequencies) to the show's own
// packed module (MXM): card-ready sample headers, envelopes as segments, packed patterns and
// delta-coded sample data laid out from card address 0.
//
// The player acts on a small set of effects at one speed and tempo. What the XM says beyond
// that is carried over where the player can express it: set volume, volume slides and the
// global volume become volume bytes; speed changes and pattern delays become rows re-timed to
// one speed, pattern loops rows played again; tone portamento, fine slides and slides in
// Amiga frequency units become the player's own pitch slides. Samples are stored so that the
// card plays them in tune and they fit its memory. Everything else that the show's player
// would not do (an ignored effect, a panning envelope, a 33rd channel, ...) is listed in
// `reports`, dropped or approximated, each naming the feature and where it is, so that
// nothing is lost without the musician hearing of it. Input the converter
// cannot read at all (a truncated file, a wrong signature, compressed samples) throws XmFormatError
// with a one-line reason.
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

// How much of a feature the converted module keeps: none of it, or a close form of it (a volume
// slide as one volume per row, a tempo change as rows re-timed to the first tempo).
enum class XmLoss : uint8_t { dropped, approximated };

// The words every report line says a loss with: "not kept" or "approximated".
const char* xm_loss_words(XmLoss loss);

// One feature of the XM that the converted module does not keep exactly. Positions that do not
// apply are -1: module-wide features have none, instrument features name only the instrument,
// cell features name the first order position that plays the pattern (-1 if none does), the
// pattern, the row and the channel. Only the first few places of each feature are listed; one
// more report without a place then gives the count of the others in `more`.
struct XmReport {
    std::string feature;
    int order = -1;
    int pattern = -1;
    int row = -1;
    int channel = -1;
    int instrument = -1;
    XmLoss loss = XmLoss::dropped;
    uint64_t more = 0;

    std::string text() const;
};

// Places listed per feature; a song with a feature in every cell stays a short list.
inline constexpr int xm_places_listed = 4;

struct XmConversion {
    std::vector<uint8_t> module;
    std::vector<XmReport> reports;
    uint64_t places = 0; // every place of every reported feature, listed or counted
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
