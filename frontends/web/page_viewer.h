// The page's viewer: what the page's keys, its bar's buttons, its seek bar and its start time
// in the address do, and what its bar writes, decided by the window's own code (the viewer,
// frontends/viewer/viewer.h; the keys, frontends/viewer/keys.h). The page (page.js) only passes the
// browser's events in and carries out the answers on its elements, its audio worklet and the
// show's keyboard. Plain C++: viewer_exports.cpp hands it to the page, tests drive it natively.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "frontends/viewer/keys.h"
#include "frontends/viewer/viewer.h"

namespace retrace::frontends::web {

// Where the page is: the show waits for its start (or the page cannot run), runs, or has
// ended and waits for "play again" or a module.
enum class PageState : uint8_t { waiting, running, ended };

// What the page does with a key of the browser's.
struct PageKeyAnswer {
    // The key is the viewer's or the show's: the browser does not act on it as well.
    bool prevent_default = false;
    bool toggle_fullscreen = false;
    bool play_again = false;
    // For the show's keyboard: the scan code, with 0x100 when the key went down; -1: none.
    int keyboard_event = -1;
    ControlOutcome outcome; // of the viewer's control the key gave
};

// The browser's KeyboardEvent, as far as the viewer reads it: its code (the key's place) and
// key (its label: a character, or a name such as "ArrowLeft").
struct BrowserKey {
    std::string_view code;
    std::string_view label;
    Modifiers modifiers = Modifiers::none;
    bool down = false;
    bool repeat = false;
};

class PageViewer {
  public:
    // A key at show time `show_seconds` (of the picture on show), at `wall_seconds`.
    PageKeyAnswer key(const BrowserKey& key, PageState state, double show_seconds,
                      double wall_seconds);
    // The bar's play and mute buttons.
    ControlOutcome control(Control control, double show_seconds, double wall_seconds);
    // A new run of the show plays: not paused.
    ControlOutcome run_started(double wall_seconds);

    // What the bar writes at `show_seconds` (bar_json), or nothing when it is what the bar
    // was last given: the page asks at every picture, and the words are made only when they
    // change (a few times a second).
    std::optional<std::string> bar_change(double show_seconds);

    Viewer& viewer() { return viewer_; }
    const Viewer& viewer() const { return viewer_; }

  private:
    // What the bar's words are made of.
    struct BarKey {
        long tenths = -1;   // of the show time
        int scene = 0;      // 1..13
        long permille = -1; // of the show played
        bool operator==(const BarKey&) const = default;
    };
    BarKey bar_key(double show_seconds) const;

    Viewer viewer_;
    BarKey bar_given_;
};

// The start time a page's address asks for in its fragment: "#t=45", "#t=45.2", "#t=1:05",
// "#t=65s", "#t=1m05s", "#t=1m"; nothing for any other fragment.
std::optional<double> start_time_of(std::string_view fragment);

// A KeyboardEvent.key's character, when it is one (a UTF-8 string of one code point); else 0.
char32_t label_of(std::string_view key);

// The answers as the page reads them, JSON objects: a control's outcome with the viewer's
// state after it (and a key's answer besides); what the bar writes at a show time: the time,
// the scene and the width of its played part (a CSS percentage, to a thousandth).
std::string outcome_json(const ControlOutcome& outcome, const Viewer& viewer);
std::string key_answer_json(const PageKeyAnswer& answer, const Viewer& viewer);
std::string bar_json(const Viewer& viewer, double show_seconds);

} // namespace retrace::frontends::web
