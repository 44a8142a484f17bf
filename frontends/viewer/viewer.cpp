/*
 * Holds what a viewer's controls change (pause, volume, the latest note) and works out where seeks
 * should land. A control enters through Viewer::apply, which updates that state, or asks
 * seek_target for a destination, and returns a ControlOutcome; the seek, the step or the
 * screenshot itself is left to the caller. Each Viewer has its own copy of the scene table,
 * corrected by set_retrace_hz and the learn functions, and seeks, the bar and the time text read
 * it. The learn functions divide by the rate in force, so the rate has to be set before figures
 * counted at it are learnt. view() and overlay() only read the state, and overlay() goes blank
 * once the note's wall-clock deadline has passed.
 */
#include "frontends/viewer/viewer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace retrace::frontends {

namespace {

// The retraces done when each scene's step began in a 60 Hz run, as --list-scenes counts them.
constexpr SceneMark mark(const char* label, const char* name, uint64_t start_retrace) {
    // Seconds follow from the fixed 60 Hz of this table: 378 retraces are 6.3 s.
    return {label, name, start_retrace, static_cast<double>(start_retrace) / 60.0};
}

// The starting figures that show_scenes() hands out. Starts must rise from scene to scene, because
// scene_at lets the last match win. The closing false says that the end has not been learnt.
constexpr SceneTable table_60hz = {{{
                                       mark("S1", "title", 0),
                                       mark("S2", "whiteout", 378),
                                       mark("S3", "reveal", 498),
                                       mark("S4", "tunnel and cube", 713),
                                       mark("S5", "cube layer", 1122),
                                       mark("S6", "cube room", 1463),
                                       mark("S7", "sphere in the room", 2088),
                                       mark("S8", "swelling sphere", 2713),
                                       mark("S9", "growing ring", 3130),
                                       mark("S10", "ring and discs", 3547),
                                       mark("S11", "the bridge", 4207),
                                       mark("S12", "shrinking torus", 4492),
                                       mark("S13", "finale, greetings", 5206),
                                   }},
                                   6615,
                                   6615 / 60.0,
                                   60,
                                   false};

// Changes only a to z, whatever the locale; digits, signs and other bytes pass through.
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

const SceneMark& SceneTable::scene(int number) const {
    return scenes[static_cast<size_t>(std::clamp(number, 1, 13) - 1)];
}

// The small addition guards the floor: if 6.3 x 60 came out just under 378, it would otherwise
// name retrace 377.
uint64_t retrace_at_seconds(double seconds, uint32_t retrace_hz) {
    // Written as a negation so that a NaN also ends here, before the cast to an integer.
    if (!(seconds > 0)) return 0;
    const double hz = retrace_hz ? retrace_hz : 60;
    // A hair over, so that a time printed from a retrace's own time names that retrace.
    return static_cast<uint64_t>(std::floor(seconds * hz + 1e-6));
}

std::optional<SeekRequest> seek_target(Control control, const ShowPosition& at,
                                       const SceneTable& table) {
    // At least 1, because the target is divided by it at the end.
    const uint64_t hz = std::max<uint32_t>(1, table.retrace_hz);
    // Targets are the retrace before the picture to be seen; the show's pictures run from
    // that of retrace 1 to that of its end retrace.
    const uint64_t last = table.end_retrace > 0 ? table.end_retrace - 1 : 0;
    // At least 1, so that the unsigned shown - 1 below cannot wrap round when nothing has been
    // shown yet.
    const uint64_t shown = std::max<uint64_t>(1, at.shown_retrace);
    SeekRequest request;
    request.control = control;
    // Signed, so that a move back past the start can be seen and held at 0. At 60 Hz picture 601
    // less 5 s gives 600 - 300 = 300, while picture 100 gives 99 - 300 and so 0.
    const auto moved = [&](int64_t seconds) {
        const int64_t target = static_cast<int64_t>(shown - 1) + seconds * static_cast<int64_t>(hz);
        request.target_retrace = static_cast<uint64_t>(std::max<int64_t>(0, target));
    };
    // A scene of 0, before the first, counts as scene 1 for the scene keys.
    const int scene = std::clamp(at.scene, 1, 13);
    const auto to_scene = [&](int number) {
        request.scene = number;
        request.target_retrace = table.scene(number).start_retrace;
    };
    switch (control) {
    case Control::back_5s:
        moved(-5);
        break;
    case Control::forward_5s:
        moved(5);
        break;
    case Control::back_30s:
        moved(-30);
        break;
    case Control::forward_30s:
        moved(30);
        break;
    case Control::show_start:
        request.target_retrace = 0;
        break;
    case Control::previous_scene: {
        // Well into the scene on show: back to its start, as a player's "previous" does.
        const uint64_t first_picture = table.scene(scene).start_retrace + 1;
        // The first comparison keeps the unsigned subtraction from wrapping. With S4 starting at
        // 713 its first picture is 714; at 60 Hz picture 894 is exactly 180 on and still goes back
        // to S3, while 895 returns to the start of S4.
        const bool well_into =
            shown > first_picture &&
            static_cast<double>(shown - first_picture) > page_up_seconds * static_cast<double>(hz);
        to_scene(well_into ? scene : std::max(1, scene - 1));
        break;
    }
    case Control::next_scene:
        if (scene >= 13) return std::nullopt;
        to_scene(scene + 1);
        break;
    default:
        return std::nullopt;
    }
    // Applies to scene keys as well as timed moves. With a learnt end of 6615, going 5 s on from
    // picture 6500 gives 6799, which is cut to 6614 and flagged as the end.
    if (table.end_learnt && request.target_retrace >= last) {
        request.target_retrace = last;
        request.to_the_end = true;
    }
    // Worked out after the cut above, so the seconds agree with the retrace.
    request.target_seconds = static_cast<double>(request.target_retrace) / static_cast<double>(hz);
    return request;
}

// Decibels of amplitude: 0 dB gives 1, -20 dB gives 0.1. The lowest level still gives 0.001, so
// only mute is silent.
float Volume::gain() const {
    if (muted) return 0.0f;
    return static_cast<float>(std::pow(10.0, level_db / 20.0));
}

long show_time_tenths(double seconds) {
    return std::lround(std::max(0.0, seconds) * 10);
}

// Rounding to tenths comes before the split, so it carries: 59.96 s becomes 600 tenths and prints
// 1:00.0, not 0:60.0. 131.4 s is 1314 tenths, hence 2, 11 and 4. Minutes run on past 59, as there
// is no hours field.
std::string show_time_text(double seconds) {
    const long tenths = show_time_tenths(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
    return text;
}

ControlOutcome Viewer::apply(Control control, double show_seconds, int scene, double wall_seconds) {
    // The picture on show at show time t is that of retrace floor(t x rate) + 1.
    return apply(control,
                 ShowPosition{retrace_at_seconds(show_seconds, table_.retrace_hz) + 1, scene},
                 wall_seconds);
}

// Pause and volume change here at once; the other controls only set fields of the outcome. The
// caller has to carry out each field that is set.
ControlOutcome Viewer::apply(Control control, const ShowPosition& at, double wall_seconds) {
    ControlOutcome out;
    // Stores the note and sets the flag together, so a case that uses it cannot report one without
    // the other.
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
    case Control::mute:
        // Tested before mute as well, so without a device neither the level nor the mute flag
        // moves.
        if (sound_device_ == SoundDevice::none) {
            note("no sound device");
            return out;
        }
        if (control == Control::mute) {
            volume_.muted = !volume_.muted;
            out.volume_changed = true;
            note(volume_.muted ? std::string("muted")
                               : "volume " + std::to_string(volume_.level_db) + " dB");
            return out;
        }
        // A level key while muted brings the sound back at the level it changes to.
        return set_volume_level(
            volume_.level_db + (control == Control::volume_up ? Volume::step_db : -Volume::step_db),
            wall_seconds);
    case Control::fullscreen:
        out.toggle_fullscreen = true;
        return out;
    case Control::screenshot:
        out.screenshot = true;
        return out;
    default:
        break;
    }
    // The controls that reach this point are the seeking ones. A control added without a case of
    // its own would also land here and get the note below.
    if (const std::optional<SeekRequest> target = seek_target(control, at, table_)) {
        out.seek = *target;
        // A paused show stays paused where it lands, and the overlay keeps saying so.
        note((paused_ ? "paused, to " : "to ") + show_time_text(target->target_seconds));
    } else {
        // Of those controls only next_scene in scene 13 has no target, which is why this wording
        // fits.
        note("no next scene");
    }
    return out;
}

// Times stay and retraces are counted anew from them: S2 at 6.3 s moves from 378 to 441 at 70 Hz.
// A rate of 0 is ignored and the old one kept.
void Viewer::set_retrace_hz(uint32_t hz) {
    if (hz == 0 || hz == table_.retrace_hz) return;
    table_.retrace_hz = hz;
    for (SceneMark& m : table_.scenes) m.start_retrace = retrace_at_seconds(m.start_seconds, hz);
    table_.end_retrace = retrace_at_seconds(table_.end_seconds, hz);
}

// Retraces and seconds are written together so that scene_at and the scene keys agree. A scene
// outside 1..13 is ignored.
void Viewer::learn_scene_start(int scene, uint64_t start_retrace) {
    if (scene < 1 || scene > 13) return;
    SceneMark& m = table_.scenes[static_cast<size_t>(scene - 1)];
    m.start_retrace = start_retrace;
    m.start_seconds = static_cast<double>(start_retrace) / std::max<uint32_t>(1, table_.retrace_hz);
}

// Setting end_learnt is what makes seek_target and seek_to stop at the last picture.
void Viewer::learn_end(uint64_t end_retrace) {
    table_.end_learnt = true;
    table_.end_retrace = end_retrace;
    table_.end_seconds =
        static_cast<double>(end_retrace) / std::max<uint32_t>(1, table_.retrace_hz);
}

// Returns no outcome, so the caller gets no pause_changed from here and must read paused() itself.
void Viewer::stop_at_the_end(double wall_seconds) {
    paused_ = true;
    show_note("the end: paused", wall_seconds);
}

// Serves both the level keys and a level chosen outright. Pressing up at 0 dB asks for 2, is
// clamped to 0, and still unmutes and reports a change.
ControlOutcome Viewer::set_volume_level(int level_db, double wall_seconds) {
    ControlOutcome out;
    out.noted = true;
    if (sound_device_ == SoundDevice::none) {
        show_note("no sound device", wall_seconds);
        return out;
    }
    volume_.level_db = std::clamp(level_db, Volume::lowest_db, 0);
    volume_.muted = false;
    out.volume_changed = true;
    show_note("volume " + std::to_string(volume_.level_db) + " dB", wall_seconds);
    return out;
}

// A request past the end is cut only once the end is learnt. Until then the retrace may lie beyond
// the table's end, while target_seconds is held inside it.
SeekRequest Viewer::seek_to(double show_seconds) const {
    SeekRequest request;
    const uint64_t last = table_.end_retrace > 0 ? table_.end_retrace - 1 : 0;
    request.target_retrace = retrace_at_seconds(show_seconds, table_.retrace_hz);
    if (table_.end_learnt && request.target_retrace >= last) {
        request.target_retrace = last;
        request.to_the_end = true;
    }
    // The time asked for, inside the show (a bar writes it as asked, not rounded to a retrace).
    request.target_seconds = std::clamp(show_seconds, 0.0, table_.end_seconds);
    return request;
}

// The fraction need not be in range, since seek_to deals with the result: -0.1 gives retrace 0 and
// 0 seconds.
SeekRequest Viewer::seek_to_fraction(double fraction) const {
    return seek_to(fraction * table_.end_seconds);
}

double Viewer::played_fraction(double show_seconds) const {
    return table_.end_seconds > 0 ? std::clamp(show_seconds / table_.end_seconds, 0.0, 1.0) : 0;
}

void Viewer::seek_unavailable(double wall_seconds) {
    show_note("seeking not available", wall_seconds);
}

// A new note replaces the old one and restarts the deadline. Wall time is used so that the overlay
// also goes away while the show is paused.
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
        // 0 means not measured, and view() then leaves the rate out.
        frames_per_second_ = 0;
        return;
    }
    const double seconds = show_seconds - rate_mark_seconds_;
    // Less than a second of show time is too short to measure; the previous rate stands and the
    // marks stay, so the span goes on growing.
    if (seconds < 1.0) return;
    // 45 frames over 1.5 s give 30. The test above has ruled out a count below the mark, so the
    // unsigned difference cannot wrap.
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
    // The frame rate belongs to the machine's line, so without a machine name it is not shown even
    // when measured.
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
    // A default view has visible false, for which overlay_layout returns no rectangles. The
    // deadline starts at -1, so nothing shows before the first note on a clock that starts at 0.
    if (wall_seconds >= shown_until_) return OverlayView{};
    OverlayView shown = view(show_seconds, scene);
    shown.scene = upper(std::move(shown.scene));
    shown.note = upper(std::move(shown.note));
    shown.machine = upper(std::move(shown.machine));
    return shown;
}

} // namespace retrace::frontends
