/*
 * Walks a converted module from its header to its patterns and returns the first fault it finds as
 * a sentence, or an empty string when it finds none. The steps depend on each other: the header
 * supplies the counts that bound the later loops, and the sample block must be placed before the
 * instruments and patterns, since their records are tested against it. Offsets read from the
 * module are tested before they are followed, in 64-bit arithmetic so that a sum of 32-bit fields
 * cannot wrap. Samples that end in the part of the block the upload leaves out are not faults;
 * they are counted on the way and put into a separate warning.
 */
#include "module_tools/module_check.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "module_tools/xm_convert.h"
#include "music/music_state.h"
#include "runner/bytes.h"

namespace retrace {

namespace {

constexpr uint32_t instrument_record_bytes = 256;
constexpr uint32_t envelope_points = 12;
// Stands for "none" in an envelope's sustain_point and loop_end_point; the range tests on those
// fields are skipped for it.
constexpr uint8_t no_point = 255;
constexpr uint8_t highest_note = 97; // key off
constexpr uint8_t mode_16bit = 0x04;
constexpr uint8_t mode_loop = 0x08;
constexpr uint8_t mode_bidirectional = 0x10;
// Mask of the 20 address bits. The sample fields hold 24 bits, so a value with one of the top four
// set is refused.
constexpr uint32_t card_address_bits = 0xFFFFF;
constexpr uint32_t highest_level = 64;
constexpr uint32_t upload_block_bytes = 16;

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

// A byte range of the file [begin, end).
struct Range {
    // Half-open, so ranges that only touch do not overlap: [1000, 1256) and [1256, 1300) are
    // apart. An empty range overlaps another only when it lies strictly inside it.
    uint64_t begin = 0;
    uint64_t end = 0;
    bool overlaps(const Range& o) const { return begin < o.end && o.begin < end; }
};

// Serves one module: call run() once, then warning(). The tail counters add up during run() and
// are not reset, so a second run() would count the same samples again. The bytes are only viewed,
// not copied, and must outlive the checker.
class Checker {
  public:
    explicit Checker(std::span<const uint8_t> m) : m_(m) {}

    std::string run() {
        // The size test comes first because the signature test and header() read fixed offsets
        // without a bounds test of their own.
        if (m_.size() < module_header_bytes)
            return "module is " + std::to_string(m_.size()) + " bytes, shorter than its " +
                   std::to_string(module_header_bytes) + "-byte header";
        if (m_.size() > module_check_max_bytes)
            return "module is " + std::to_string(m_.size()) + " bytes, more than " +
                   std::to_string(module_check_max_bytes);
        if (std::memcmp(m_.data(), "MXM\0", 4) != 0)
            return "signature is not \"MXM\" and a zero byte";
        if (auto e = header()) return *e;
        // Sets block_, which place() and sample() use. Run later, it would leave them comparing
        // records and sample addresses with an empty range at 0.
        if (auto e = sample_block()) return *e;
        if (auto e = instruments()) return *e;
        if (auto e = patterns()) return *e;
        return {};
    }

    // One line on the samples that end in the unsent tail of the sample block; empty if none.
    std::string warning() const {
        // Meaningful only after run() found no fault; after a fault the walk stopped early and the
        // count covers just part of the samples. A count above 0 also means the block's length is
        // not a multiple of 16, so the remainder below is 1 to 15.
        if (tail_samples_ == 0) return {};
        const uint64_t length = block_.end - block_.begin;
        const uint64_t tail = length % upload_block_bytes;
        std::string text =
            "instrument " + std::to_string(tail_instrument_) + " sample " +
            std::to_string(tail_sample_) + " ends at byte " + std::to_string(tail_end_byte_) +
            ", in the last " + std::to_string(tail) + (tail == 1 ? " byte" : " bytes") +
            " of the " + std::to_string(length) +
            "-byte sample block, which the card is never sent (the upload sends whole " +
            std::to_string(upload_block_bytes) + "-byte blocks)";
        // The first sample is already named in the text, so the number of further ones is the
        // count less one; exactly one more gets the singular wording.
        if (tail_samples_ == 2) text += "; 1 more sample ends there";
        if (tail_samples_ > 2)
            text += "; " + std::to_string(tail_samples_ - 1) + " more samples end there";
        return text;
    }

  private:
    // Does no bounds test: the caller must have shown that four bytes from this offset lie in the
    // module.
    uint32_t u32(uint64_t at) const { return load_u32(m_.data() + at); }

    std::optional<std::string> header() {
        song_length_ = u32(module_field::song_length);
        channel_count_ = u32(module_field::channel_count);
        pattern_count_ = u32(module_field::pattern_count);
        instrument_count_ = u32(module_field::instrument_count);
        const uint32_t restart = u32(module_field::restart_position);
        // At least one order entry is required, and the upper bound limits the order loop below.
        // As each entry must be below pattern_count, a module with pattern_count 0 fails there at
        // order 0.
        if (song_length_ < 1 || song_length_ > 256)
            return "song_length " + std::to_string(song_length_) + " is not 1 to 256";
        if (restart >= song_length_)
            return "restart_position " + std::to_string(restart) + " is not below song_length " +
                   std::to_string(song_length_);
        // A pattern entry carries its channel in five bits, 0 to 31, so more than 32 channels
        // could not be addressed.
        if (channel_count_ < 1 || channel_count_ > 32)
            return "channel_count " + std::to_string(channel_count_) + " is not 1 to 32";
        if (pattern_count_ > 256)
            return "pattern_count " + std::to_string(pattern_count_) + " is more than 256";
        if (instrument_count_ > 128)
            return "instrument_count " + std::to_string(instrument_count_) + " is more than 128";
        // The limits are compared as signed numbers, so a negative pitch_min is accepted; equal
        // limits pass too.
        const int32_t low = static_cast<int32_t>(u32(module_field::pitch_min));
        const int32_t high = static_cast<int32_t>(u32(module_field::pitch_max));
        if (low > high)
            return "pitch_min " + std::to_string(low) + " is above pitch_max " +
                   std::to_string(high);
        for (uint32_t i = 0; i < song_length_; ++i) {
            const uint8_t pattern = m_[module_field::order_list + i];
            if (pattern >= pattern_count_)
                return "order " + std::to_string(i) + ": pattern " + std::to_string(pattern) +
                       " is not below pattern_count " + std::to_string(pattern_count_);
        }
        return std::nullopt;
    }

    std::optional<std::string> sample_block() {
        const uint64_t offset = u32(module_field::sample_data_offset);
        // The 16-bit samples are counted in words, hence the doubling. The ull suffix makes the
        // sum 64 bits wide: 100 bytes and 50 words give 200, and two huge counts cannot wrap round
        // to a small size.
        const uint64_t bytes =
            u32(module_field::sample_bytes_8) + 2ull * u32(module_field::sample_words_16);
        if (offset < module_header_bytes || offset > m_.size())
            return "sample_data_offset " + std::to_string(offset) +
                   " is not between the header and the end (" + std::to_string(m_.size()) +
                   " bytes)";
        // The offset is already known to be at most the file size, so the subtraction cannot go
        // below zero.
        if (bytes > m_.size() - offset)
            return "sample block of " + std::to_string(bytes) + " bytes (sample_bytes_8 " +
                   std::to_string(u32(module_field::sample_bytes_8)) + ", sample_words_16 " +
                   std::to_string(u32(module_field::sample_words_16)) + ") runs past the end at " +
                   std::to_string(m_.size() - offset) + " bytes";
        if (bytes > card_memory_bytes)
            return "sample block of " + std::to_string(bytes) + " bytes does not fit the card's " +
                   std::to_string(card_memory_bytes);
        // Kept as file offsets for the overlap tests. Sample addresses count from the start of the
        // block instead, so sample() uses only its length.
        block_ = {offset, offset + bytes};
        return std::nullopt;
    }

    // A record the player follows must lie after the header, inside the file and apart from
    // the sample block, which the loader rewrites in place when it undoes the delta coding.
    std::optional<std::string> place(const std::string& what, Range r) const {
        // Compares r.end directly, so the caller must form the range in 64 bits. The message names
        // the record through the text passed in.
        if (r.begin < module_header_bytes || r.end > m_.size())
            return what + " at offset " + std::to_string(r.begin) + " (" +
                   std::to_string(r.end - r.begin) +
                   " bytes) is not between the header and the end (" + std::to_string(m_.size()) +
                   " bytes)";
        if (r.overlaps(block_))
            return what + " at offset " + std::to_string(r.begin) +
                   " overlaps the sample block at " + std::to_string(block_.begin);
        return std::nullopt;
    }

    // Reads without bounds tests, so the record holding the envelope must have passed place()
    // first. The envelope is checked whether or not an instrument uses it.
    std::optional<std::string> envelope(const std::string& where, uint64_t at) const {
        const uint8_t last = m_[at + envelope_field::last_point];
        const uint8_t sustain = m_[at + envelope_field::sustain_point];
        const uint8_t loop_start = m_[at + envelope_field::loop_start_point];
        const uint8_t loop_end = m_[at + envelope_field::loop_end_point];
        // Must precede the loop over the points, which trusts this index as its bound. As the loop
        // includes the last point, a value of 0 still checks one level.
        if (last >= envelope_points)
            return where + ": last_point " + std::to_string(last) + " is not below " +
                   std::to_string(envelope_points);
        // The player reads the points up to the last; the step's arithmetic is made for the
        // format's levels.
        for (uint32_t point = 0; point <= last; ++point) {
            // A point takes four bytes and its level is the second 16-bit word: point 3 has its
            // level 14 bytes after the start of the points.
            const uint16_t level =
                load_u16(m_.data() + at + envelope_field::points + 4 * point + 2);
            if (level > highest_level)
                return where + ": point " + std::to_string(point) + " level " +
                       std::to_string(level) + " is more than " + std::to_string(highest_level);
        }
        if (sustain != no_point && sustain > last)
            return where + ": sustain_point " + std::to_string(sustain) + " is past last_point " +
                   std::to_string(last);
        // loop_end_point alone decides whether there is a loop; when it is 255, loop_start_point
        // is not looked at. A loop of a single point, with start equal to end, passes.
        if (loop_end != no_point) {
            if (loop_end > last)
                return where + ": loop_end_point " + std::to_string(loop_end) +
                       " is past last_point " + std::to_string(last);
            if (loop_start > loop_end)
                return where + ": loop_start_point " + std::to_string(loop_start) +
                       " is past loop_end_point " + std::to_string(loop_end);
        }
        return std::nullopt;
    }

    // The sample's name is built only for a fault's message: a record may hold a million
    // headers, and 128 instruments may share it.
    std::optional<std::string> sample(uint32_t instrument, uint64_t number, const uint8_t* h) {
        auto where = [instrument, number] {
            return "instrument " + std::to_string(instrument) + " sample " + std::to_string(number);
        };
        const uint8_t mode = h[sample_field::voice_mode];
        if (mode & ~(mode_16bit | mode_loop | mode_bidirectional))
            return where() + ": voice_mode " + hex(mode) +
                   " sets bits other than 16-bit, loop and bidirectional";
        const uint8_t volume = h[sample_field::default_volume];
        if (volume > 64)
            return where() + ": default_volume " + std::to_string(volume) + " is more than 64";
        const bool wide = mode & mode_16bit;
        const uint32_t start = load_u24(h + sample_field::sample_start);
        const uint32_t loop = load_u24(h + sample_field::sample_loop_start);
        const uint32_t end = load_u24(h + sample_field::sample_end);
        const struct {
            const char* name;
            uint32_t value;
        } addresses[] = {{"sample_start", start}, {"sample_loop_start", loop}, {"sample_end", end}};
        // Tested before the bank comparison and the conversion to bytes, both of which look only
        // at bits within the 20.
        for (const auto& a : addresses)
            if (a.value & ~card_address_bits)
                return where() + ": " + a.name + " " + hex(a.value) +
                       " is not a card address (20 bits)";
        // A 16-bit voice counts words within one 256 KiB bank: all three addresses share it.
        if (wide && ((start ^ end) & 0xC0000 || (start ^ loop) & 0xC0000))
            return where() + ": 16-bit sample_start " + hex(start) + ", sample_loop_start " +
                   hex(loop) + " and sample_end " + hex(end) + " are not in one bank";
        // Turns a card address into a byte offset in the sample block. An 8-bit address is one
        // already; a 16-bit one keeps its two bank bits and has its low 17 bits doubled, so
        // 0x40010 becomes 0x40020.
        auto byte_address = [wide](uint32_t a) {
            return wide ? ((a & 0x1FFFF) * 2) | (a & 0xC0000) : a;
        };
        const uint64_t start_byte = byte_address(start);
        const uint64_t loop_byte = byte_address(loop);
        const uint64_t end_byte = byte_address(end);
        const uint64_t length = block_.end - block_.begin;
        // A one-shot ends at its last sample; a loop ends where the voice jumps back, which
        // may be one past the block.
        const bool loops = mode & mode_loop;
        // With a block of 100 bytes, a 16-bit one-shot may end at word 49, since byte 98 plus its
        // 2 bytes is 100, and an 8-bit one at byte 99. A looped sample may have its end at byte
        // 100. In an empty block no one-shot fits.
        if (end_byte + (loops ? 0 : wide ? 2 : 1) > length)
            return where() + ": sample_end " + hex(end) + " is past the sample block of " +
                   std::to_string(length) + " bytes";
        if (start_byte > end_byte)
            return where() + ": sample_start " + hex(start) + " is past sample_end " + hex(end);
        // The loop start is tested only for looped samples; in a one-shot it needs only to be a
        // 20-bit address, in the same bank if the sample is 16-bit.
        if (loops && (loop_byte < start_byte || loop_byte > end_byte))
            return where() + ": sample_loop_start " + hex(loop) + " is not between sample_start " +
                   hex(start) + " and sample_end " + hex(end);
        // The upload sends whole blocks of 16 bytes, so a sample that ends in the rest of the
        // block ends in card memory that was never written: legal, but not what was meant.
        const uint64_t sent = length - length % upload_block_bytes;
        // The order of the conditions matters: the counter goes up only for a sample that ends in
        // the tail, and only the first of them is recorded. With 100 bytes, 96 are sent, so an end
        // at byte 97 counts and one at 95 does not. A record shared by two instruments has its
        // samples counted for each.
        if (sent != length && end_byte >= sent && tail_samples_++ == 0) {
            tail_instrument_ = instrument;
            tail_sample_ = number;
            tail_end_byte_ = end_byte;
        }
        return std::nullopt;
    }

    std::optional<std::string> instruments() {
        // Instruments are numbered from 1 in the messages, while the offset table starts at 0.
        for (uint32_t i = 1; i <= instrument_count_; ++i) {
            const std::string where = "instrument " + std::to_string(i);
            const uint64_t at = u32(module_field::instrument_offsets + 4 * (i - 1));
            // Covers just the four bytes of the count about to be read; the whole record is tested
            // once its length is known.
            if (at < module_header_bytes || at + 4 > m_.size())
                return where + ": offset " + std::to_string(at) +
                       " is not between the header and the end (" + std::to_string(m_.size()) +
                       " bytes)";
            const uint64_t count = u32(at + instrument_field::sample_count);
            // A coarse limit that leaves out the fixed 256 bytes; place() then applies the exact
            // one.
            if (count > (m_.size() - at) / instrument_field::sample_header_bytes)
                return where + ": sample_count " + std::to_string(count) +
                       " runs past the end of the module";
            const Range record{at, at + instrument_record_bytes +
                                       count * instrument_field::sample_header_bytes};
            // Has to pass before the envelopes and sample headers are read, as they are loaded
            // without further bounds tests.
            if (auto e = place(where, record)) return e;
            if (auto e =
                    envelope(where + " volume envelope", at + instrument_field::volume_envelope))
                return e;
            // The panning envelope has the same layout and starts 52 bytes after the volume
            // envelope.
            if (auto e = envelope(where + " panning envelope",
                                  at + instrument_field::volume_envelope + 52))
                return e;
            for (uint64_t k = 0; k < count; ++k) {
                const uint8_t* h = m_.data() + at + instrument_field::sample_headers +
                                   k * instrument_field::sample_header_bytes;
                if (auto e = sample(i, k, h)) return e;
            }
        }
        return std::nullopt;
    }

    // Walks a pattern the way the player reads it: each row a run of entries in ascending
    // channel order below channel_count, ended by a zero byte. Anything else would put the
    // player's cursor out of step and send it past the pattern.
    std::optional<std::string> pattern(uint32_t number) {
        const std::string where = "pattern " + std::to_string(number);
        const uint64_t at = u32(module_field::pattern_offsets + 4 * number);
        if (at < module_header_bytes || at + 4 > m_.size())
            return where + ": offset " + std::to_string(at) +
                   " is not between the header and the end (" + std::to_string(m_.size()) +
                   " bytes)";
        const uint32_t rows = u32(at);
        // A pattern must have at least one row. There is no upper limit, but a row takes at least
        // its zero byte, so a huge count ends at the end of the module, not after billions of
        // turns.
        if (rows == 0) return where + ": row_count 0";
        uint64_t cursor = at + 4;
        for (uint32_t row = 0; row < rows; ++row) {
            // Named only for a fault's message: a pattern may have millions of rows.
            auto row_where = [&where, row] { return where + " row " + std::to_string(row); };
            // Starts below channel 0 so that channel 0 can open a row; starting again in each row
            // lets the channels begin anew.
            int previous = -1;
            while (true) {
                if (cursor >= m_.size()) return row_where() + ": runs past the end of the module";
                const uint8_t flag = m_[cursor++];
                // Zero ends the row, so an entry for channel 0 must have one of the upper bits
                // set. A row with no entries is this single byte.
                if (flag == 0) break;
                const int channel = flag & 0x1F;
                if (static_cast<uint32_t>(channel) >= channel_count_)
                    return row_where() + ": channel " + std::to_string(channel) +
                           " is not below channel_count " + std::to_string(channel_count_);
                // Equal counts as out of order, so a channel appears at most once in a row.
                if (channel <= previous)
                    return row_where() + ": channel " + std::to_string(channel) +
                           " follows channel " + std::to_string(previous);
                previous = channel;
                // The upper three bits tell which fields follow: 0x20 brings two bytes, 0x40 one
                // and 0x80 two. Flag 0x65 is channel 5 with 2 + 1 = 3 bytes, after which the next
                // flag is read.
                const uint64_t bytes =
                    (flag & 0x20 ? 2 : 0) + (flag & 0x40 ? 1 : 0) + (flag & 0x80 ? 2 : 0);
                if (cursor + bytes > m_.size())
                    return row_where() + " channel " + std::to_string(channel) +
                           ": runs past the end of the module";
                // The note is the first byte after the flag, within the module by the test just
                // above. Only the upper limit is tested, so 0 passes.
                if ((flag & 0x20) && m_[cursor] > highest_note)
                    return row_where() + " channel " + std::to_string(channel) + ": note " +
                           std::to_string(m_[cursor]) + " is more than " +
                           std::to_string(highest_note);
                cursor += bytes;
            }
        }
        // The pattern's length is not stored and is known only after the walk. By then the range
        // is inside the file, so what this can still find is an overlap with the sample block.
        return place(where, Range{at, cursor});
    }

    // Checks the patterns the order list names, each once however often it is played; a pattern no
    // order names is not examined. The numbers were found to be below pattern_count in header().
    std::optional<std::string> patterns() {
        std::array<bool, 256> checked{};
        for (uint32_t i = 0; i < song_length_; ++i) {
            const uint8_t number = m_[module_field::order_list + i];
            if (checked[number]) continue;
            checked[number] = true;
            if (auto e = pattern(number)) return "order " + std::to_string(i) + ": " + *e;
        }
        return std::nullopt;
    }

    std::span<const uint8_t> m_;
    uint32_t song_length_ = 0;
    uint32_t channel_count_ = 0;
    uint32_t pattern_count_ = 0;
    uint32_t instrument_count_ = 0;
    Range block_;
    // The first sample that ends in the sample block's unsent tail, and how many do.
    uint64_t tail_samples_ = 0;
    uint32_t tail_instrument_ = 0;
    uint64_t tail_sample_ = 0;
    uint64_t tail_end_byte_ = 0;
};

} // namespace

// An empty result means the module passed. If a warning string is given it is overwritten either
// way, and cleared when there is a fault, so text from an earlier call does not linger.
std::string check_module(std::span<const uint8_t> module, std::string* warning) {
    Checker checker(module);
    std::string fault = checker.run();
    if (warning != nullptr) *warning = fault.empty() ? checker.warning() : std::string();
    return fault;
}

} // namespace retrace
