/*
 * Turns each present of the watched show into one CSV line, built from the state the show
 * publishes. The constructor writes the column names, watch() registers the callback, and finish()
 * unregisters it before the file gets its name. A write error inside the callback is stored and
 * reported by finish().
 */
#include "frontends/observers/frame_log.h"

#include <cerrno>
#include <cstring>

#include "data/texts.h"
#include "runner/runner.h"

namespace retrace::observers {

namespace {

// The words of a TextString, blanks as spaces, runs of blanks and the padding dropped.
std::string words(const uint8_t* p, std::size_t length) {
    // In the tables '{' stands for a blank and '|' for a comma, so "NOT{{A|B{{" becomes "NOT A,B".
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = p[i] == '{' ? ' ' : p[i] == '|' ? ',' : static_cast<char>(p[i]);
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out.push_back(c);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

template <std::size_t N>
std::string describe_entry(const std::array<uint8_t, N>& table, std::size_t entry_bytes,
                           const char* kind, int32_t index) {
    // An index below 0 or past the last whole entry gives an empty text and no read outside the
    // table.
    if (index < 0 || static_cast<std::size_t>(index) >= N / entry_bytes) return {};
    const std::size_t entry = static_cast<std::size_t>(index);
    // The last byte of an entry is left out of its words.
    return std::string(kind) + " " + std::to_string(entry) + ": " +
           words(table.data() + entry * entry_bytes, entry_bytes - 1);
}

} // namespace

FrameLog::FrameLog(std::string path) : file_(std::move(path)) {
    std::fputs("frame,scene,scene_clock,fx_phase,ticks,text,music_clock\n", file_.stream());
}

void FrameLog::watch(Show& s) {
    // The callback keeps this object's address, which stays valid because the class cannot be
    // copied.
    watching_ = s.observe.presents.add([this](Show& shown) { on_present(shown); });
}

std::string FrameLog::describe_text(const ShownText& text) {
    switch (text.kind) {
    case TextKind::poem:
        return describe_entry(poem_lines, poem_line_bytes, "poem", text.index);
    case TextKind::greeting:
        return describe_entry(greetings, greeting_bytes, "greeting", text.index);
    case TextKind::none:
        break;
    }
    return {};
}

void FrameLog::on_present(const Show& s) {
    std::FILE* out = file_.stream();
    if (out == nullptr || failed_ || held_) return;
    const Observation& o = s.observe;
    const std::string text = describe_text(o.text);
    const std::string music = o.music_clock ? std::to_string(*o.music_clock) : std::string{};
    const int scene = o.scene_number;
    // The text is quoted because its words may contain commas. A scene number outside 1 to 13
    // leaves the column empty.
    const int written = std::fprintf(
        out, "%llu,%s,%d,%d,%u,\"%s\",%s\n", static_cast<unsigned long long>(o.frames_presented),
        scene >= 1 && scene <= 13 ? scene_names[scene] : "", s.anim.scene_clock, s.anim.fx_phase,
        o.last_tick_count, text.c_str(), music.c_str());
    if (written < 0) {
        // Stops further lines; errno is kept now because later calls may change it.
        failed_ = true;
        errno_ = errno;
    }
}

void FrameLog::finish() {
    watching_.reset();
    if (failed_) file_.fail(std::strerror(errno_));
    file_.commit();
}

} // namespace retrace::observers
