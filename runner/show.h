// The show's state: the globals and buffers that the routines share, grouped by the
// subsystem that owns each group. Routines take the Show by reference and touch only the
// groups they read and write; there is no mutable state at namespace scope, so a test can
// build a fresh Show on a headless machine and call one routine.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "runner/display_state.h"
#include "runner/host.h"
#include "runner/random_state.h"
#include "runner/types.h"
#include "runner/view_state.h"
#include "runner/watchers.h"

namespace retrace {

struct MusicState; // the player's state, kept in the music work area (music/)

// The thirty work buffers, in allocation order. Each is one host_alloc, held for the whole
// run. A buffer name is a pointer: exchanging two textures exchanges the pointers.
struct Buffers {
    Pixel* text_canvas = nullptr;   // 640x30, title text drawn wide
    Pixel* text_strip_a = nullptr;  // 256x15
    Pixel* text_strip_b = nullptr;  // 256x15
    Pixel* title_strip_a = nullptr; // 640x45
    Pixel* title_strip_c = nullptr; // 640x45
    Pixel* title_strip_b = nullptr; // 640x45
    Pixel* texture_d = nullptr;     // 256x256
    uint8_t* height_map = nullptr;  // 256x256 bytes
    Pixel* back_buffer = nullptr;   // visible page; the second page is 76800 pixels on
    Pixel* saved_frame = nullptr;   // 320x240
    uint8_t* projected_vertices = nullptr;
    uint8_t* vertex_uv = nullptr;
    Pixel* blur_work = nullptr; // 258 rows of 256
    uint8_t* object_store = nullptr;
    uint8_t* object_store_2 = nullptr;
    uint8_t* object_store_3 = nullptr;
    uint8_t* tunnel_table_256 = nullptr;
    uint8_t* tunnel_table_320 = nullptr;
    Pixel* texture_b = nullptr;
    Pixel* texture_b_neg = nullptr;
    Pixel* texture_a = nullptr;
    Pixel* texture_a_neg = nullptr;
    Pixel* tunnel_frame = nullptr; // two 256x256 images
    Pixel* texture_c = nullptr;
    Pixel* texture_work = nullptr;
    uint8_t* path_table = nullptr;
    uint8_t* path_table_2 = nullptr;
    uint8_t* span_animation = nullptr;
    Pixel* screen_texture = nullptr;
    uint8_t* saturation_tables = nullptr;

    // Where the back-buffer allocation starts; back_buffer moves one row on before S4.
    Pixel* back_buffer_allocation = nullptr;
    bool operator==(const Buffers&) const = default;
};

// Animation globals advanced by the tick routines.
struct Anim {
    int32_t scene_clock = 0;
    int32_t fx_phase = 0;
    int32_t anim_frame_a = 0;
    int32_t anim_frame_b = 0;
    const uint8_t* text_ptr = nullptr; // the TextString to draw
    int32_t shape_param_a = 0;
    int32_t shape_param_b = 0;
    int32_t shape_param_c = 0;
    int32_t greeting_timer = 0;
    int32_t fade_step = 0;
    int16_t s3_timer = 0;
    int32_t title_slide = 0; // bytes
    bool operator==(const Anim&) const = default;
};

// The text writers' pen.
struct TextPen {
    int32_t text_x = 0;
    int32_t text_y = 0;
    bool operator==(const TextPen&) const = default;
};

// The frame pacer and the runner's flags.
struct Pacer {
    TickRoutine tick_routine = nullptr;
    int32_t tick_rate = 0;
    int32_t programmed_rate = 0;
    uint32_t music_clock_last = 0;
    int32_t music_plays = 1;
    // Where the pacer reads the music clock while the music plays: music_clock, installed by
    // the start-up (music/ stands above the pacer), or a clock a test drives.
    uint32_t (*read_music_clock)(Show&) = nullptr;
    // Literal pacing (one tick at least on every frame, remainders dropped) when set; the
    // default waits for a due tick and carries the remainder.
    bool uncapped = false;
    bool operator==(const Pacer&) const = default;
};

// The two ways out of the show, installed by the start-up (runner/script/). They stop the
// music and leave through the host, so they stand above every show folder, while the pacer
// (on ESC) and the finale (at its last clock) below them call them: through exit_through.
struct Exits {
    ShowRoutine shut_down = nullptr;
    ShowRoutine escape_exit = nullptr;
    bool operator==(const Exits&) const = default;
};

// Which table of texts the line at text_ptr comes from, while a scene draws one.
enum class TextKind : uint8_t { none, poem, greeting };

// The line a scene draws at text_ptr, as its table and entry. The script says per scene
// which table that is (none: the scene draws no poem line or greeting); the routines that
// move text_ptr on count `index` with it, from 0 where a scene points it at a table's start.
// The index may pass the table's last entry (the finale runs out of greetings).
struct ShownText {
    TextKind kind = TextKind::none;
    int32_t index = 0;
    bool operator==(const ShownText&) const = default;
};

// Where the script stands: the step it runs (runner/script/script.h) and whether that
// step's set-up has run. Between two frames this and the running scene's state below are
// all that the script keeps, so the show can stop there and go on from a copy.
enum class StepStage : uint8_t { set_up, frames };
struct ScriptPosition {
    int32_t step = 0;
    StepStage stage = StepStage::set_up;
    bool operator==(const ScriptPosition&) const = default;
};

// The parts a scene's frames pass through, in order; a scene of one part stays in `whole`.
enum class ScenePart : uint8_t {
    whole,
    title_main, // S1: the strips and the zooming names are drawn
    title_hold, // S1: the picture stands still
    reveal_fade,
    reveal_pause,
    reveal_hold, // S3: from the positive picture laid over
    s11_ring,
    s11_torus,
};

// The poem's line advance: a scene moves text_ptr on by one line once, on the first frame
// whose clock is at or past `at`, so that a frame which runs several ticks cannot step over
// the advance and leave every later scene one line behind.
struct PoemLineAdvance {
    int32_t at = 0;
    bool done = false;
    bool operator==(const PoemLineAdvance&) const = default;
};

// What the running scene carries from one frame to the next, set by its set-up.
struct SceneState {
    ScenePart part = ScenePart::whole;
    // Frames of this part that were handed to the pacer: a part whose end test comes after
    // presenting (S2, S3, the keystroke cuts of S11 and S12) makes it at the start of the
    // next frame, once this is above 0.
    int32_t part_frames = 0;
    PoemLineAdvance line;
    bool operator==(const SceneState&) const = default;
};

// One buffer of the plan as it was allocated.
struct PlannedBuffer {
    const char* name = "";
    uint32_t size_bytes = 0;
    bool operator==(const PlannedBuffer&) const = default;
};

inline constexpr int observed_channels = 32;
inline constexpr int planned_buffers = 30;

// What the show publishes for whoever watches it (the front ends, the observers, tests),
// written where the show computes each value. The show's behaviour never depends on these;
// they are part of the state a snapshot saves (a seek lands with them as a run from the start
// has them).
struct Observed {
    int32_t scene_number = 0; // 1..13 while a scene runs
    ShownText text;
    uint32_t last_tick_count = 0; // ticks run by the last pace_frame
    // The music clock as the pacer last read it, after its last retrace wait (and the
    // start-up's first reading); empty while no music plays.
    std::optional<uint32_t> music_clock;
    // The wavetable card's voice that plays each channel, as the voice driver selects it.
    std::array<uint8_t, observed_channels> channel_voice{};
    // The buffer plan, entry by entry as each buffer was allocated.
    std::array<PlannedBuffer, planned_buffers> buffer_plan{};
    uint64_t frames_presented = 0;
    bool script_finished = false; // the finale ended and shut-down began (not ESC)
    bool operator==(const Observed&) const = default;
};

// Who watches the show: lists the show calls where it publishes a moment
// (runner/watchers.h). They stay outside the machine's memory, so that a snapshot put back
// leaves them as they are, and outside the saved state.
struct ShowWatchers {
    // After every present_frame (the frame log).
    Watchers<Show&> presents;
    // Before each step of the script, with the step's number (the session: snapshots for
    // seeking; the scenes' timeline).
    Watchers<Show&, int> script_steps;
    // After every player tick, inside the timer interrupt, with the state just computed (the
    // music trace, the soundtrack's end). In a window the sound thread runs the ticks.
    SharedWatchers<const MusicState&> music_ticks;
};

// What the show publishes, and who watches it.
struct Observation : Observed, ShowWatchers {};

// A module from outside the program that the music plays instead of the embedded one. The
// front end has read the file and the module checker has passed it; empty: the embedded
// module.
struct ModuleSource {
    const uint8_t* data = nullptr;
    uint32_t bytes = 0;
    bool operator==(const ModuleSource&) const = default;
};

// The Show's groups, each owned by the subsystem docs/ARCHITECTURE.md's table names: the
// state a snapshot saves and puts back (with what the show publishes, Observed). A group of
// the Show belongs here, where SavedShow takes it, and nowhere else (Show asserts it).
struct ShowGroups {
    Buffers buffers;
    Anim anim;
    TextPen text;
    View view;
    Raster raster;
    Pacer pacer;
    Exits exits;
    Display display;
    RandomState random;
    MusicState* music = nullptr; // in the music work area, in host memory
    ModuleSource module_source;
    ScriptPosition script;
    SceneState scene;
    bool operator==(const ShowGroups&) const = default;
};

struct Show : ShowGroups {
    explicit Show(Host& h) : host(h) {}
    Show(const Show&) = delete;
    Show& operator=(const Show&) = delete;

    Host& host;
    Observation observe;
};

// The Show holds its groups, the machine it runs on and its observation, and nothing else;
// its observation holds what it publishes and its watcher lists. A member added beside them
// would be left out of every snapshot: it goes into ShowGroups (or Observed) instead. (Each
// layout below is the Show's without such a member; ShowGroups leaves no room at its end
// where one could sit unseen.)
namespace detail {
struct ShowLayout : ShowGroups {
    Host* host;
    Observation observe;
};
struct ObservationLayout : Observed, ShowWatchers {};
struct ShowWatchersLayout {
    Watchers<Show&> a;
    Watchers<Show&, int> b;
    SharedWatchers<const MusicState&> c;
};
struct AfterShowGroups : ShowGroups {
    char next;
};
} // namespace detail
static_assert(sizeof(Show) == sizeof(detail::ShowLayout) &&
                  sizeof(detail::AfterShowGroups) > sizeof(ShowGroups),
              "a member of Show outside ShowGroups would not be saved by a snapshot");
static_assert(sizeof(Observation) == sizeof(detail::ObservationLayout) &&
                  sizeof(ShowWatchers) == sizeof(detail::ShowWatchersLayout),
              "a member of Observation outside Observed would not be saved by a snapshot");

// The show's state as a snapshot saves it: every group and what the show publishes; not the
// machine (pc/snapshot.h saves it, the music's state in its memory with it) nor who watches.
// The seeker's snapshots, and their tests, take and put back the show through these two.
struct SavedShow {
    ShowGroups groups;
    Observed observed;
};
static_assert(std::is_trivially_copyable_v<SavedShow>,
              "the show's state is plain values and pointers into the machine");

inline SavedShow save_show(const Show& s) {
    return {static_cast<const ShowGroups&>(s), static_cast<const Observed&>(s.observe)};
}
inline void restore_show(Show& s, const SavedShow& saved) {
    static_cast<ShowGroups&>(s) = saved.groups;
    static_cast<Observed&>(s.observe) = saved.observed;
}

// Moves text_ptr on by a number of bytes. The pointer is an address the show computes with
// and compares (it may step past the end of its table before a scene notices), so the sum
// is formed on the integer address rather than by pointer arithmetic.
inline void advance_text_ptr(Show& s, int32_t bytes) {
    const auto address = reinterpret_cast<uintptr_t>(s.anim.text_ptr);
    s.anim.text_ptr = reinterpret_cast<const uint8_t*>(
        address + static_cast<uintptr_t>(static_cast<intptr_t>(bytes)));
}

} // namespace retrace
