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

// Where the scenes start and the show ends, in retraces of a run (Host::retraces_done counted
// from the run's start): a scene's start is the retraces done when its step of the script
// began, so that its first picture is that of the next retrace; the end is the retraces done
// when the show ended, its last picture that of the end retrace. The typed table is a run
// from power-on at 60 Hz with the embedded module; a viewer learns this run's own figures
// (another rate, --silent, a --module) as the session sees them. Seconds are kept beside the
// retraces for a bar that counts in seconds (retrace / retrace_hz).
struct SceneMark {
    const char* label;      // "S1" .. "S13"
    const char* name;       // a few words
    uint64_t start_retrace; // the retraces done when the scene's step began
    double start_seconds;   // the same in show seconds
};
struct SceneTable {
    std::array<SceneMark, 13> scenes;
    uint64_t end_retrace; // the retraces done when the show ended
    double end_seconds;   // the same in show seconds
    uint32_t retrace_hz = 60;
    // The end is this run's (learnt), not the typed table's guess: only then do the seeking
    // keys stop at it themselves (else the session finds the end on the way).
    bool end_learnt = false;
    // 1..13: the scene that plays at `show_seconds`, by the start times.
    int scene_at(double show_seconds) const;
    const SceneMark& scene(int number) const; // 1..13 (clamped)
};
const SceneTable& show_scenes();

// The retrace show time `seconds` names at `retrace_hz`: floor(seconds x rate), 0 below 0 (the
// rule the seeker, --from and the scene list turn times into retraces by).
uint64_t retrace_at_seconds(double seconds, uint32_t retrace_hz);

// Where the show stands for a seeking key: the picture on show, by the retrace it is that
// of in this run (the picture of retrace n is on show over show time (n - 1) / rate to
// n / rate), and the scene it belongs to (1..13; 0 before the first).
struct ShowPosition {
    uint64_t shown_retrace = 0;
    int scene = 0;
};

// What a seeking control asks of the session (frontends/session/session.h): the show goes to
// the moment the next picture seen is that of retrace target_retrace + 1, exactly as a run
// from the start is there. A scene key names its scene as well, which the session finds by
// its number where it has not seen it yet (as --from S12 does): the table's start is then
// only the viewer's guess.
struct SeekRequest {
    uint64_t target_retrace = 0;
    double target_seconds = 0;       // target_retrace in show seconds, for a bar
    int scene = 0;                   // 1..13 for a scene key, else 0
    bool to_the_end = false;         // the target is the show's last picture
    Control control = Control::none; // the key that asked
};

// Where a seeking key goes from `at`: the 5 and 30 s keys move by whole seconds' worth of
// retraces from the picture on show (so that Right then Left comes back to it), inside the
// show (from its first picture; up to its last where the table's end is learnt); Home to the first
// picture; Page Down to the next scene's start; Page Up to the start of the scene on show when more
// than page_up_seconds into it, else to the start of the one before. Nothing for a control that
// does not seek or a scene key with no scene to go to (Page Down in the finale).
std::optional<SeekRequest> seek_target(Control control, const ShowPosition& at,
                                       const SceneTable& table);
inline constexpr double page_up_seconds = 3.0;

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

// Whether the front end has a sound device to set a level on.
enum class SoundDevice : uint8_t { present, none };

class Viewer {
  public:
    static constexpr double overlay_seconds = 2.0;

    explicit Viewer(const SceneTable& table = show_scenes()) : table_(table) {}

    // The run's refresh rate: the table's retraces are counted at it from here on (the typed
    // table's times kept, until this run's own are learnt).
    void set_retrace_hz(uint32_t hz);
    // Where a scene starts in this run and where it ends, as the session has seen them: the
    // scene keys, the bar and the seeks' end go by them from now on.
    void learn_scene_start(int scene, uint64_t start_retrace);
    void learn_end(uint64_t end_retrace);
    const SceneTable& scenes() const { return table_; }
    // Without a device the level keys change nothing and say so.
    void set_sound_device(SoundDevice device) { sound_device_ = device; }

    // A control at `at`, at `wall_seconds`. The overlay shows for overlay_seconds after any
    // control (a screenshot and full screen excepted: the one must not be in its picture's
    // moment, the other is seen anyway).
    ControlOutcome apply(Control control, const ShowPosition& at, double wall_seconds);
    // The same at show time `show_seconds` of the picture on show (a page, which counts in
    // seconds) in `scene`.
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
    // A seek has come to the show's last picture: the show stands there, paused, and the
    // overlay says so (a further Space lets the show end).
    void stop_at_the_end(double wall_seconds);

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
    SoundDevice sound_device_ = SoundDevice::present;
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
