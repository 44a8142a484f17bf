#include "frontends/viewer/viewer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace retrace::frontends {

namespace {

// Retrace n of a 60 Hz run, in seconds (the table counts in retraces, as the frame log does).
constexpr double at(int retrace) {
    return retrace / 60.0;
}

constexpr SceneTable table_60hz = {{{
                                       {"S1", "title", at(0)},
                                       {"S2", "whiteout", at(379)},
                                       {"S3", "reveal", at(499)},
                                       {"S4", "tunnel and cube", at(714)},
                                       {"S5", "cube layer", at(1123)},
                                       {"S6", "cube room", at(1464)},
                                       {"S7", "sphere in the room", at(2089)},
                                       {"S8", "swelling sphere", at(2714)},
                                       {"S9", "growing ring", at(3131)},
                                       {"S10", "ring and discs", at(3548)},
                                       {"S11", "the bridge", at(4208)},
                                       {"S12", "shrinking torus", at(4493)},
                                       {"S13", "finale, greetings", at(5207)},
                                   }},
                                   at(6615)};

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

} // namespace

const SceneTable& show_scenes() {
    return table_60hz;
}

int SceneTable::scene_at(double show_seconds) const {
    int scene = 1;
    for (int i = 1; i < 13; ++i)
        if (show_seconds >= scenes[static_cast<size_t>(i)].start_seconds) scene = i + 1;
    return scene;
}

std::optional<double> seek_target(Control control, double show_seconds, int scene,
                                  const SceneTable& table) {
    auto clamp = [&](double t) { return std::clamp(t, 0.0, table.end_seconds); };
    if (scene < 1) scene = 1;
    scene = std::min(scene, 13);
    const auto start_of = [&](int n) {
        return table.scenes[static_cast<size_t>(n - 1)].start_seconds;
    };
    switch (control) {
    case Control::back_5s:
        return clamp(show_seconds - 5);
    case Control::forward_5s:
        return clamp(show_seconds + 5);
    case Control::back_30s:
        return clamp(show_seconds - 30);
    case Control::forward_30s:
        return clamp(show_seconds + 30);
    case Control::show_start:
        return 0.0;
    case Control::previous_scene:
        return start_of(std::max(1, scene - 1));
    case Control::next_scene:
        if (scene >= 13) return std::nullopt;
        return start_of(scene + 1);
    default:
        return std::nullopt;
    }
}

float Volume::gain() const {
    if (muted) return 0.0f;
    return static_cast<float>(std::pow(10.0, level_db / 20.0));
}

long show_time_tenths(double seconds) {
    return std::lround(std::max(0.0, seconds) * 10);
}

std::string show_time_text(double seconds) {
    const long tenths = show_time_tenths(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
    return text;
}

ControlOutcome Viewer::apply(Control control, double show_seconds, int scene, double wall_seconds) {
    ControlOutcome out;
    const auto note = [&](std::string text) {
        show_note(std::move(text), wall_seconds);
        out.noted = true;
    };
    switch (control) {
    case Control::none:
        return out;
    case Control::pause:
        paused_ = !paused_;
        out.pause_changed = true;
        note(paused_ ? "paused" : "playing");
        return out;
    case Control::step:
        if (!paused_) return out; // a step is one retrace of a paused show
        out.step = true;
        note("paused, one retrace on");
        return out;
    case Control::volume_up:
    case Control::volume_down:
        // A level key while muted brings the sound back at the level it changes to.
        return set_volume_level(
            volume_.level_db + (control == Control::volume_up ? Volume::step_db : -Volume::step_db),
            wall_seconds);
    case Control::mute:
        volume_.muted = !volume_.muted;
        out.volume_changed = true;
        note(volume_.muted ? std::string("muted")
                           : "volume " + std::to_string(volume_.level_db) + " dB");
        return out;
    case Control::fullscreen:
        out.toggle_fullscreen = true;
        return out;
    case Control::screenshot:
        out.screenshot = true;
        return out;
    default:
        break;
    }
    if (const std::optional<double> target = seek_target(control, show_seconds, scene, table_)) {
        out.seek = SeekRequest{*target, control};
        note("to " + show_time_text(*target));
    } else {
        note("no next scene");
    }
    return out;
}

void Viewer::learn_scene_start(int scene, double start_seconds) {
    if (scene < 1 || scene > 13) return;
    table_.scenes[static_cast<size_t>(scene - 1)].start_seconds = start_seconds;
}

ControlOutcome Viewer::set_volume_level(int level_db, double wall_seconds) {
    volume_.level_db = std::clamp(level_db, Volume::lowest_db, 0);
    volume_.muted = false;
    ControlOutcome out;
    out.volume_changed = true;
    out.noted = true;
    show_note("volume " + std::to_string(volume_.level_db) + " dB", wall_seconds);
    return out;
}

SeekRequest Viewer::seek_to(double show_seconds) const {
    return SeekRequest{std::clamp(show_seconds, 0.0, table_.end_seconds), Control::none};
}

SeekRequest Viewer::seek_to_fraction(double fraction) const {
    return seek_to(fraction * table_.end_seconds);
}

double Viewer::played_fraction(double show_seconds) const {
    return table_.end_seconds > 0 ? std::clamp(show_seconds / table_.end_seconds, 0.0, 1.0) : 0;
}

void Viewer::seek_unavailable(double wall_seconds) {
    show_note("seeking not available", wall_seconds);
}

void Viewer::show_note(std::string note, double wall_seconds) {
    note_ = std::move(note);
    shown_until_ = wall_seconds + overlay_seconds;
}

void Viewer::note_frames(double show_seconds, uint64_t frames_presented) {
    // Show time that went back (a seek, --loop) or a fresh count: measure from here.
    if (!rate_marked_ || show_seconds < rate_mark_seconds_ ||
        frames_presented < rate_mark_frames_) {
        rate_marked_ = true;
        rate_mark_seconds_ = show_seconds;
        rate_mark_frames_ = frames_presented;
        frames_per_second_ = 0;
        return;
    }
    const double seconds = show_seconds - rate_mark_seconds_;
    if (seconds < 1.0) return;
    frames_per_second_ = static_cast<double>(frames_presented - rate_mark_frames_) / seconds;
    rate_mark_seconds_ = show_seconds;
    rate_mark_frames_ = frames_presented;
}

OverlayView Viewer::view(double show_seconds, int scene) const {
    OverlayView view;
    view.visible = true;
    if (scene < 1 || scene > 13) scene = table_.scene_at(show_seconds);
    const SceneMark& mark = table_.scenes[static_cast<size_t>(scene - 1)];
    view.scene = std::string(mark.label) + " " + mark.name;
    view.time = show_time_text(show_seconds) + " / " + show_time_text(table_.end_seconds);
    view.fraction = played_fraction(show_seconds);
    view.note = note_;
    if (!machine_.empty()) {
        view.machine = machine_;
        if (frames_per_second_ > 0) {
            char rate[32];
            std::snprintf(rate, sizeof rate, " %.1f fps", frames_per_second_);
            view.machine += rate;
        }
    }
    return view;
}

OverlayView Viewer::overlay(double show_seconds, int scene, double wall_seconds) const {
    if (wall_seconds >= shown_until_) return OverlayView{};
    OverlayView shown = view(show_seconds, scene);
    shown.scene = upper(std::move(shown.scene));
    shown.note = upper(std::move(shown.note));
    shown.machine = upper(std::move(shown.machine));
    return shown;
}

} // namespace retrace::frontends
