#include "frontends/web/page_viewer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "pc/keyboard.h"

namespace retrace::frontends::web {

namespace {

int scene_at(const Viewer& viewer, double show_seconds) {
    return viewer.scenes().scene_at(show_seconds);
}

std::string json_text(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string json_number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

const char* json_bool(bool value) {
    return value ? "true" : "false";
}

// The members of an outcome's object, without its braces.
std::string outcome_members(const ControlOutcome& outcome, const Viewer& viewer) {
    const Volume& volume = viewer.volume();
    return std::string("\"pause\":") + json_bool(outcome.pause_changed) +
           ",\"step\":" + json_bool(outcome.step) +
           ",\"screenshot\":" + json_bool(outcome.screenshot) +
           ",\"volume\":" + json_bool(outcome.volume_changed) +
           ",\"seek\":" + (outcome.seek ? json_number(outcome.seek->target_seconds) : "null") +
           ",\"note\":" + (outcome.noted ? json_text(viewer.note()) : "null") +
           ",\"paused\":" + json_bool(viewer.paused()) +
           ",\"volumeDb\":" + std::to_string(volume.level_db) +
           ",\"muted\":" + json_bool(volume.muted) + ",\"gain\":" + json_number(volume.gain());
}

} // namespace

std::optional<double> start_time_of(std::string_view fragment) {
    constexpr std::string_view prefix = "#t=";
    if (fragment.substr(0, prefix.size()) != prefix) return std::nullopt;
    fragment.remove_prefix(prefix.size());
    const auto next_is = [&](char c) {
        if (fragment.empty() || fragment[0] != c) return false;
        fragment.remove_prefix(1);
        return true;
    };
    // Digits, as many as there are; false when there are none.
    const auto digits = [&](std::string& into) {
        size_t n = 0;
        while (n < fragment.size() && fragment[n] >= '0' && fragment[n] <= '9') ++n;
        into = std::string(fragment.substr(0, n));
        fragment.remove_prefix(n);
        return n > 0;
    };
    // A count of seconds: digits, and tenths or finer after a point.
    const auto seconds_count = [&](std::string& into) {
        if (!digits(into)) return false;
        std::string fraction;
        if (next_is('.')) {
            if (!digits(fraction)) return false;
            into += "." + fraction;
        }
        return true;
    };
    std::string minutes, seconds;
    if (!digits(seconds)) return std::nullopt;
    if (next_is(':')) {
        // 1:05, 1:05.5
        minutes = seconds;
        if (!seconds_count(seconds)) return std::nullopt;
    } else if (next_is('m')) {
        // 1m, 1m05s, 1m5.5s (the s may be left out after minutes)
        minutes = seconds;
        seconds.clear();
        if (!fragment.empty()) {
            if (!seconds_count(seconds)) return std::nullopt;
            next_is('s');
        }
    } else {
        // 65, 65.5, 65s, 65.5s
        std::string fraction;
        if (next_is('.')) {
            if (!digits(fraction)) return std::nullopt;
            seconds += "." + fraction;
        }
        next_is('s');
    }
    if (!fragment.empty()) return std::nullopt;
    // strtod: a number too long for a double is infinite, past the show's end, not an error.
    const double minute_count = minutes.empty() ? 0.0 : std::strtod(minutes.c_str(), nullptr);
    const double second_count = seconds.empty() ? 0.0 : std::strtod(seconds.c_str(), nullptr);
    return minute_count * 60 + second_count;
}

char32_t label_of(std::string_view key) {
    if (key.empty()) return 0;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(key[i]); };
    const unsigned lead = byte(0);
    size_t length = 0;
    char32_t point = 0;
    if (lead < 0x80) {
        length = 1;
        point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    if (key.size() != length) return 0; // a name ("Enter"), or more than one character
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        point = (point << 6) | (byte(i) & 0x3F);
    }
    return point;
}

PageKeyAnswer PageViewer::key(const BrowserKey& key, PageState state, double show_seconds,
                              double wall_seconds) {
    PageKeyAnswer answer;
    const Key place = key_of_code(key.code);
    KeyMeaning meaning = key_meaning(KeyPress{place, label_of(key.label), key.modifiers});
    // Full screen by a key the show is not given (F11, Alt+Enter) works whatever the page
    // does, and never as the browser's own: its F11 would leave the bar's button out of step.
    if (meaning.control == Control::fullscreen && meaning.scan_code == 0) {
        answer.prevent_default = true;
        answer.toggle_fullscreen = key.down && !key.repeat;
        return answer;
    }
    // The browser's own keys (Ctrl+L, Ctrl+R, Ctrl with + - 0 to zoom, Alt+Left, Tab, Meta with
    // anything) stay the browser's: neither the viewer nor the show acts on them. A key going
    // up is still passed on, so that one the show saw go down does not stay down for it.
    const bool browsers_key =
        place == Key::tab ||
        holds(key.modifiers, Modifiers::control | Modifiers::alt | Modifiers::meta);
    if (browsers_key) {
        if (!key.down && state == PageState::running && meaning.scan_code != 0)
            answer.keyboard_event = meaning.scan_code;
        return answer;
    }
    if (state == PageState::ended && key.down && (place == Key::enter || place == Key::space)) {
        answer.prevent_default = true;
        answer.play_again = true;
        return answer;
    }
    if (state != PageState::running) return answer;
    const int scene = scene_at(viewer_, show_seconds);
    if (key.down && meaning.control != Control::none &&
        (!key.repeat || control_repeats(meaning.control))) {
        answer.outcome = viewer_.apply(meaning.control, show_seconds, scene, wall_seconds);
        answer.toggle_fullscreen = answer.outcome.toggle_fullscreen;
    }
    // Esc ends a paused show too: the show has to run to see the key.
    if (key.down && meaning.scan_code == pc::scan_escape && viewer_.paused())
        answer.outcome = viewer_.apply(Control::pause, show_seconds, scene, wall_seconds);
    answer.prevent_default = meaning.control != Control::none || meaning.scan_code != 0;
    // A key let go before the show has looked at it stays down for it until it has: the
    // machine's keyboard holds it (pc/keyboard.h).
    if (meaning.scan_code != 0 && !key.repeat)
        answer.keyboard_event = meaning.scan_code | (key.down ? 0x100 : 0);
    return answer;
}

ControlOutcome PageViewer::control(Control control, double show_seconds, double wall_seconds) {
    return viewer_.apply(control, show_seconds, scene_at(viewer_, show_seconds), wall_seconds);
}

ControlOutcome PageViewer::run_started(double wall_seconds) {
    if (!viewer_.paused()) return ControlOutcome{};
    return viewer_.apply(Control::pause, 0, 1, wall_seconds);
}

std::string outcome_json(const ControlOutcome& outcome, const Viewer& viewer) {
    return "{" + outcome_members(outcome, viewer) + "}";
}

std::string key_answer_json(const PageKeyAnswer& answer, const Viewer& viewer) {
    return std::string("{\"prevent\":") + json_bool(answer.prevent_default) +
           ",\"fullscreen\":" + json_bool(answer.toggle_fullscreen) +
           ",\"again\":" + json_bool(answer.play_again) +
           ",\"keyboard\":" + std::to_string(answer.keyboard_event) + "," +
           outcome_members(answer.outcome, viewer) + "}";
}

std::string bar_json(const Viewer& viewer, double show_seconds) {
    const OverlayView view = viewer.view(show_seconds, 0);
    const long permille = std::lround(view.fraction * 1000);
    const std::string played =
        std::to_string(permille / 10) + "." + std::to_string(permille % 10) + "%";
    return "{\"time\":" + json_text(view.time) + ",\"scene\":" + json_text(view.scene) +
           ",\"played\":" + json_text(played) + "}";
}

PageViewer::BarKey PageViewer::bar_key(double show_seconds) const {
    return BarKey{show_time_tenths(show_seconds), scene_at(viewer_, show_seconds),
                  std::lround(viewer_.played_fraction(show_seconds) * 1000)};
}

std::optional<std::string> PageViewer::bar_change(double show_seconds) {
    const BarKey key = bar_key(show_seconds);
    if (key == bar_given_) return std::nullopt;
    bar_given_ = key;
    return bar_json(viewer_, show_seconds);
}

} // namespace retrace::frontends::web
