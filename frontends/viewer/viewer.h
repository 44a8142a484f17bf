// What a person watching the show can do besides ending it: pause, step, seek, volume, full
// screen; and what the small overlay then says. Plain state, no window system: the window
// (frontends/sdl/) turns its keys into Controls, applies what apply() asks for and draws the
// overlay's view; tests drive it without a display.
//
// Time here is in seconds: `show` seconds of the machine's timeline (the show's own time, the
// same that --seconds and the frame log count), `wall` seconds of the viewer's clock (only the
// overlay's two seconds are measured on it).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace retrace::frontends {

enum class Control : uint8_t {
    none,
    pause,          // Space: pause / resume
    step,           // . : one retrace on, while paused
    back_5s,        // Left
    forward_5s,     // Right
    back_30s,       // Down
    forward_30s,    // Up
    previous_scene, // Page Up: the start of the scene before the one that plays
    next_scene,     // Page Down: the start of the next scene
    show_start,     // Home
    volume_up,      // + (and the keypad's)
    volume_down,    // - (and the keypad's)
    mute,           // M
    fullscreen,     // F, F11, Alt+Enter
    screenshot,     // F12
};

// The scenes' start times in a run from power-on at 60 Hz with the embedded module, for the
// overlay, the page's seek bar and the scene keys. Another refresh rate or a --module moves
// them by a frame or so; the scene number the show publishes stays what the overlay names.
struct SceneMark {
    const char* label;    // "S1" .. "S13"
    const char* name;     // a few words
    double start_seconds; // show time of its first frame
};
struct SceneTable {
    std::array<SceneMark, 13> scenes;
    double end_seconds; // the finale's last frame
    // 1..13: the scene that plays at `show_seconds`.
    int scene_at(double show_seconds) const;
};
const SceneTable& show_scenes();

// Where a seeking key goes from `show_seconds` in `scene` (1..13; 0 before the first): a show
// time in 0..end_seconds; nothing for a control that does not seek or a scene key with no
// scene to go to (Page Down in the finale).
std::optional<double> seek_target(Control control, double show_seconds, int scene,
                                  const SceneTable& table);

// What a seeking control asks of the session (frontends/session/session.h: seek_to): go to
// this show time, exactly as a run from the start would be there.
struct SeekRequest {
    double target_seconds = 0;
    Control control = Control::none; // the key that asked
};

// The sound's level: 0 dB (the chip's own) down in steps of 2 dB; mute keeps the level.
struct Volume {
    static constexpr int step_db = 2;
    static constexpr int lowest_db = -60;
    int level_db = 0;
    bool muted = false;
    // The factor for the samples: 0 when muted.
    float gain() const;
};

// What apply() asks of the front end.
struct ControlOutcome {
    bool pause_changed = false;
    bool step = false;
    bool volume_changed = false;
    bool toggle_fullscreen = false;
    bool screenshot = false;
    std::optional<SeekRequest> seek;
    bool noted = false; // the overlay has a new note (view().note)
};

// What the overlay shows at a moment; `visible` false: nothing.
struct OverlayView {
    bool visible = false;
    std::string scene;   // "S4 TUNNEL AND CUBE"
    std::string time;    // "0:42.5 / 2:11.4"
    double fraction = 0; // of the show played, 0..1, for the bar
    std::string note;    // "PAUSED", "VOLUME -6 DB", "MUTED", "SEEKING NOT AVAILABLE", ...
    std::string machine; // "486DX2-66 14.6 FPS": the PC the show runs as, its frame rate
};

// "m:ss.d" of a show time (negative counts as 0), and the tenths of a second it writes.
std::string show_time_text(double seconds);
long show_time_tenths(double seconds);

class Viewer {
  public:
    static constexpr double overlay_seconds = 2.0;

    explicit Viewer(const SceneTable& table = show_scenes()) : table_(table) {}

    // Where a scene starts in this run, as the seeking engine has seen it (the typed table
    // is a 60 Hz run with the embedded module): the scene keys go there from now on.
    void learn_scene_start(int scene, double start_seconds);
    const SceneTable& scenes() const { return table_; }

    // A control at show time `show_seconds` in `scene`, at `wall_seconds`. The overlay shows
    // for overlay_seconds after any control (a screenshot and full screen excepted: the one
    // must not be in its picture's moment, the other is seen anyway).
    ControlOutcome apply(Control control, double show_seconds, int scene, double wall_seconds);
    // A level chosen outright (a slider), in 0..lowest_db: the sound comes back if muted.
    ControlOutcome set_volume_level(int level_db, double wall_seconds);
    // Where a seek to `show_seconds` goes (a start time asked for), and to a share of the
    // show's length (a click on a seek bar): inside the show.
    SeekRequest seek_to(double show_seconds) const;
    SeekRequest seek_to_fraction(double fraction) const;
    // The share of the show played at `show_seconds`, 0..1 (the overlay's bar).
    double played_fraction(double show_seconds) const;
    // The front end had no way to seek: the overlay says so.
    void seek_unavailable(double wall_seconds);
    // Paused from the outside (Esc ends a paused show: the show has to run to see the key).
    void resume() { paused_ = false; }

    // The PC the show runs as (its --machine name), and the frames it has presented by show
    // time `show_seconds`, told once a frame: the overlay gives that PC's frame rate, over
    // the last second or more of show time (a seek starts it again).
    void set_machine(std::string name) { machine_ = std::move(name); }
    void note_frames(double show_seconds, uint64_t frames_presented);
    double frames_per_second() const { return frames_per_second_; } // 0 until measured

    bool paused() const { return paused_; }
    const std::string& note() const { return note_; } // the latest, in its own case
    const Volume& volume() const { return volume_; }
    OverlayView overlay(double show_seconds, int scene, double wall_seconds) const;
    // What the overlay says at `show_seconds` (the scene at that time for a `scene` outside
    // 1..13), shown or not and in the text's own case, for a bar that writes with a font of
    // its own (the overlay's has only capitals).
    OverlayView view(double show_seconds, int scene) const;

  private:
    void show_note(std::string note, double wall_seconds);

    SceneTable table_;
    bool paused_ = false;
    Volume volume_;
    double shown_until_ = -1; // wall seconds
    std::string note_;
    std::string machine_;
    double frames_per_second_ = 0;
    bool rate_marked_ = false;
    double rate_mark_seconds_ = 0;
    uint64_t rate_mark_frames_ = 0;
};

} // namespace retrace::frontends
