/*
 * Writes one CSV line each time the Show presents a frame. The constructor opens the file and
 * installs a static callback with the log as its context; the callback reads the Show's state and
 * turns its text pointer back into a table entry. A write error is only noted there and reported
 * by finish(), which unhooks before it commits the file.
 */
#include "frontends/frame_log.h"

#include <cerrno>
#include <cstring>

#include "data/texts.h"
#include "music/music.h"
#include "runner/runner.h"

namespace retrace::frontends {

namespace {

// The words of a TextString, blanks as spaces, runs of blanks and the padding dropped.
std::string words(const uint8_t* p, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        // '|' becomes a comma: "{{AB{{CD|{" gives "AB CD,".
        const char c = p[i] == '{' ? ' ' : p[i] == '|' ? ',' : static_cast<char>(p[i]);
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out.push_back(c);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

template <std::size_t N>
bool describe_in(const std::array<uint8_t, N>& table, std::size_t slot, const char* kind,
                 const uint8_t* p, std::string& out) {
    // Compared as integers, because ordering pointers into unrelated arrays is unspecified in C++.
    const auto address = reinterpret_cast<uintptr_t>(p);
    const auto begin = reinterpret_cast<uintptr_t>(table.data());
    if (address < begin || address >= begin + N) return false;
    // A pointer inside a slot still names the whole slot: with 10-byte slots, offset 25 gives
    // index 2 and bytes 20 to 28.
    const std::size_t index = (address - begin) / slot;
    out = std::string(kind) + " " + std::to_string(index) + ": " +
          words(table.data() + index * slot, slot - 1);
    return true;
}

} // namespace

FrameLog::FrameLog(Show& s, std::string path) : show_(s), file_(std::move(path)) {
    std::fputs("frame,scene,scene_clock,fx_phase,ticks,text,music_clock\n", file_.stream());
    // Hooked only once the file is open, so a throwing constructor leaves no callback behind.
    s.observe.on_present = on_present;
    s.observe.on_present_context = this;
}

FrameLog::~FrameLog() {
    // Another log may have taken the hook since; its callback must stay.
    if (show_.observe.on_present_context == this) show_.observe.on_present = nullptr;
}

std::string FrameLog::describe_text(const uint8_t* text_ptr) {
    std::string out;
    if (describe_in(poem_lines, poem_line_bytes, "poem", text_ptr, out)) return out;
    if (describe_in(greetings, greeting_bytes, "greeting", text_ptr, out)) return out;
    return out;
}

void FrameLog::on_present(Show& s, void* context) {
    auto& log = *static_cast<FrameLog*>(context);
    std::FILE* out = log.file_.stream();
    if (out == nullptr || log.failed_) return;
    const int scene = s.observe.scene_number;
    // From S4 on a poem line or a greeting is shown, except in S10, which draws no text.
    std::string text = scene >= 4 && scene != 10 ? describe_text(s.anim.text_ptr) : std::string{};
    std::string music;
    // The column stays empty without music, and music_clock() is not called then.
    if (s.pacer.music_plays != 0 && s.music) music = std::to_string(music_clock(s));
    const int written =
        std::fprintf(out, "%llu,%s,%d,%d,%u,\"%s\",%s\n",
                     static_cast<unsigned long long>(s.observe.frames_presented),
                     scene >= 1 && scene <= 13 ? scene_names[scene] : "", s.anim.scene_clock,
                     s.anim.fx_phase, s.observe.last_tick_count, text.c_str(), music.c_str());
    if (written < 0) {
        log.failed_ = true;
        // Saved at once, since later library calls may overwrite errno before finish() reports it.
        log.errno_ = errno;
    }
}

void FrameLog::finish() {
    if (show_.observe.on_present_context == this) show_.observe.on_present = nullptr;
    if (failed_) file_.fail(std::strerror(errno_));
    file_.commit();
}

} // namespace retrace::frontends
