// The page's viewer (page_viewer.h) as C functions page.js calls (ccall). The page calls them
// from its event handlers, between two of the show's retrace waits: none of them waits, and
// the show's own code never touches the page's viewer. An answer is a JSON text that stays
// valid until the next call.
#include <emscripten.h>

#include <optional>
#include <string>
#include <utility>

#include "frontends/web/page_viewer.h"

namespace {

using retrace::frontends::Control;
using retrace::frontends::Modifiers;
using retrace::frontends::web::BrowserKey;
using retrace::frontends::web::key_answer_json;
using retrace::frontends::web::outcome_json;
using retrace::frontends::web::PageState;
using retrace::frontends::web::PageViewer;

PageViewer page_viewer;
std::string answer;

const char* answered(std::string text) {
    answer = std::move(text);
    return answer.c_str();
}

PageState page_state(const std::string& state) {
    if (state == "running") return PageState::running;
    if (state == "ended") return PageState::ended;
    return PageState::waiting;
}

} // namespace

extern "C" {

// A KeyboardEvent (code, key, the four modifiers, down or up, a repeat) in the page's state
// (stats.state): key_answer_json.
EMSCRIPTEN_KEEPALIVE const char* viewer_key(const char* code, const char* key, int shift,
                                            int control, int alt, int meta, int down, int repeat,
                                            const char* state, double show_seconds,
                                            double wall_seconds) {
    Modifiers held = Modifiers::none;
    if (shift) held = held | Modifiers::shift;
    if (control) held = held | Modifiers::control;
    if (alt) held = held | Modifiers::alt;
    if (meta) held = held | Modifiers::meta;
    const BrowserKey browser_key{code, key, held, down != 0, repeat != 0};
    const auto key_answer =
        page_viewer.key(browser_key, page_state(state), show_seconds, wall_seconds);
    return answered(key_answer_json(key_answer, page_viewer.viewer()));
}

// The bar's buttons: "pause" or "mute" (outcome_json).
EMSCRIPTEN_KEEPALIVE const char* viewer_button(const char* name, double show_seconds,
                                               double wall_seconds) {
    const std::string button = name;
    const Control control = button == "pause"  ? Control::pause
                            : button == "mute" ? Control::mute
                                               : Control::none;
    return answered(outcome_json(page_viewer.control(control, show_seconds, wall_seconds),
                                 page_viewer.viewer()));
}

// The bar's volume slider (outcome_json).
EMSCRIPTEN_KEEPALIVE const char* viewer_volume_level(int level_db, double wall_seconds) {
    return answered(outcome_json(page_viewer.viewer().set_volume_level(level_db, wall_seconds),
                                 page_viewer.viewer()));
}

// A new run of the show (outcome_json).
EMSCRIPTEN_KEEPALIVE const char* viewer_run_started(double wall_seconds) {
    return answered(outcome_json(page_viewer.run_started(wall_seconds), page_viewer.viewer()));
}

// The show time a click on the seek bar at `fraction` of its width goes to.
EMSCRIPTEN_KEEPALIVE double viewer_seek_fraction(double fraction) {
    return page_viewer.viewer().seek_to_fraction(fraction).target_seconds;
}

// The start time the address's fragment asks for (start_time_of), or -1.
EMSCRIPTEN_KEEPALIVE double viewer_start_time(const char* fragment) {
    return retrace::frontends::web::start_time_of(fragment).value_or(-1);
}

// The show time a start time asked for goes to.
EMSCRIPTEN_KEEPALIVE double viewer_seek_to(double show_seconds) {
    return page_viewer.viewer().seek_to(show_seconds).target_seconds;
}

// What the bar writes at a show time (bar_json), or null when the bar has it already.
EMSCRIPTEN_KEEPALIVE const char* viewer_bar(double show_seconds) {
    std::optional<std::string> bar = page_viewer.bar_change(show_seconds);
    return bar ? answered(std::move(*bar)) : nullptr;
}

// "m:ss.d" of a show time.
EMSCRIPTEN_KEEPALIVE const char* viewer_time_text(double seconds) {
    return answered(retrace::frontends::show_time_text(seconds));
}

} // extern "C"
