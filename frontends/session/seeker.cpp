#include "frontends/session/seeker.h"

#include <array>
#include <cmath>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "music/music_state.h"
#include "runner/script/script.h"

namespace retrace::frontends {

namespace {

// The Show's groups, copied as they are; its observation without the front end's hooks.
struct ShowState {
    Buffers buffers;
    Anim anim;
    TextPen text;
    View view;
    Raster raster;
    Pacer pacer;
    Exits exits;
    Display display;
    RandomState random;
    MusicState* music = nullptr;
    ModuleSource module_source;
    ScriptPosition script;
    SceneState scene;
    int32_t scene_number = 0;
    // What the show publishes of the moment is set when it changes (a new poem line, a voice
    // taken), so it goes back with the rest.
    ShownText shown_text;
    std::array<uint8_t, observed_channels> channel_voice{};
    std::optional<uint32_t> music_clock;
    uint32_t last_tick_count = 0;
    uint64_t frames_presented = 0;
    bool script_finished = false;
};
static_assert(std::is_trivially_copyable_v<ShowState>,
              "the show's state is plain values and pointers into the machine");

ShowState copy_of(const Show& s) {
    return {s.buffers,
            s.anim,
            s.text,
            s.view,
            s.raster,
            s.pacer,
            s.exits,
            s.display,
            s.random,
            s.music,
            s.module_source,
            s.script,
            s.scene,
            s.observe.scene_number,
            s.observe.text,
            s.observe.channel_voice,
            s.observe.music_clock,
            s.observe.last_tick_count,
            s.observe.frames_presented,
            s.observe.script_finished};
}

void put_back(Show& s, const ShowState& k) {
    s.buffers = k.buffers;
    s.anim = k.anim;
    s.text = k.text;
    s.view = k.view;
    s.raster = k.raster;
    s.pacer = k.pacer;
    s.exits = k.exits;
    s.display = k.display;
    s.random = k.random;
    s.music = k.music;
    s.module_source = k.module_source;
    s.script = k.script;
    s.scene = k.scene;
    s.observe.scene_number = k.scene_number;
    s.observe.text = k.shown_text;
    s.observe.channel_voice = k.channel_voice;
    s.observe.music_clock = k.music_clock;
    s.observe.last_tick_count = k.last_tick_count;
    s.observe.frames_presented = k.frames_presented;
    s.observe.script_finished = k.script_finished;
}

} // namespace

struct Seeker::Snapshot {
    int step = 0;
    pc::MachineSnapshot machine;
    ShowState show;
    bool has_audio = false;
#ifndef RETRACE_SEEKER_NO_AUDIO_OUT
    AudioOut::Mark audio;
#endif
};

Seeker::Seeker(Show& s, AudioOut* audio) : show_(s), host_(s.host), audio_(audio) {
    snapshots_.resize(script_step_count);
    driver_.seeker = this;
    front_driver_ = host_.retrace_driver;
    front_before_ = host_.before_retrace;
    front_on_retrace_ = host_.on_retrace;
    front_present_ = s.observe.on_present;
    front_present_context_ = s.observe.on_present_context;
    front_step_ = s.observe.on_script_step;
    front_step_context_ = s.observe.on_script_step_context;
    host_.retrace_driver = &driver_;
    host_.before_retrace = [this](Host& m) {
        if (!seeking_ && front_before_) front_before_(m);
    };
    host_.on_retrace = [this](Host& m) {
        if (seeking_) {
            if (m.retraces_done >= target_) land();
            return;
        }
        presents_open_ = true;
        if (front_on_retrace_) front_on_retrace_(m);
    };
    s.observe.on_present = on_present;
    s.observe.on_present_context = this;
    s.observe.on_script_step = on_step;
    s.observe.on_script_step_context = this;
}

Seeker::~Seeker() {
    host_.retrace_driver = front_driver_;
    host_.before_retrace = front_before_;
    host_.on_retrace = front_on_retrace_;
    show_.observe.on_present = front_present_;
    show_.observe.on_present_context = front_present_context_;
    show_.observe.on_script_step = front_step_;
    show_.observe.on_script_step_context = front_step_context_;
}

void Seeker::Driver::wait_retrace(Host& machine) {
    Seeker& self = *seeker;
    if (self.seeking_ || self.front_driver_ == nullptr) {
        pc::advance_to_next_retrace(machine);
        return;
    }
    self.virtual_timeline_ = false;
    self.front_driver_->wait_retrace(machine);
}

// A slow frame's busy time: while seeking, its retraces pass in virtual time one at a time,
// so that a landing on one of them hands the rest of the stretch to the front end's clock.
void Seeker::Driver::pass_busy_time(Host& machine, uint64_t clock) {
    Seeker& self = *seeker;
    while (self.seeking_ || self.front_driver_ == nullptr) {
        if (pc::pass_virtual_time_step(machine, clock)) return;
    }
    // Before its first retrace wait a front end passes busy time in virtual time too (the
    // window's start-up), so only the wait says that the timeline left virtual time.
    self.front_driver_->pass_busy_time(machine, clock);
}

void Seeker::on_present(Show& s, void* context) {
    auto& self = *static_cast<Seeker*>(context);
    if (!self.seeking_ && self.presents_open_ && self.front_present_)
        self.front_present_(s, self.front_present_context_);
}

void Seeker::on_step(Show& s, int step, void* context) {
    auto& self = *static_cast<Seeker*>(context);
    // On a PC of the period the work before the step takes its time first: the snapshot, and
    // the step's start, come after it (the next retrace wait would pass the same time, and
    // nothing in between can see when).
    pc::catch_up_with_work(self.host_);
    if (!self.snapshots_[static_cast<size_t>(step)] && self.virtual_timeline_) self.take(step);
    if (std::exchange(self.land_at_step_, false)) self.land();
    if (self.front_step_) self.front_step_(s, step, self.front_step_context_);
}

void Seeker::begin_run() {
    for (auto& snapshot : snapshots_) snapshot.reset();
    virtual_timeline_ = true;
    land_at_step_ = false;
}

void Seeker::hold(bool on) const {
    if (hold_audio) hold_audio(on);
}

void Seeker::take(int step) {
    auto snapshot = std::make_unique<Snapshot>();
    snapshot->step = step;
    const Snapshot* previous = nullptr;
    for (int i = step - 1; i >= 0 && !previous; --i)
        previous = snapshots_[static_cast<size_t>(i)].get();
    {
        // The device held while the stream and the machine are copied, and let go however
        // that ends (a device left held would keep its thread from ever stopping).
        struct Held {
            const Seeker& seeker;
            bool on;
            ~Held() {
                if (on) seeker.hold(false);
            }
        } held{*this, !seeking_};
        if (held.on) hold(true);
#ifndef RETRACE_SEEKER_NO_AUDIO_OUT
        if (audio_) {
            // While a seek runs on, the stream is behind the machine: it catches up unheard.
            if (seeking_) audio_->skip_to(host_.now);
            snapshot->audio = audio_->mark();
            snapshot->has_audio = true;
        }
#endif
        snapshot->machine = pc::take_snapshot(host_, previous ? &previous->machine : nullptr);
    }
    snapshot->show = copy_of(show_);
    snapshots_[static_cast<size_t>(step)] = std::move(snapshot);
}

uint64_t retrace_of_seconds(double seconds, uint32_t retrace_hz) {
    if (!(seconds > 0)) return 0;
    const double hz = retrace_hz ? retrace_hz : 60;
    // A hair over, so that a time printed from a retrace's own time names that retrace.
    return static_cast<uint64_t>(std::floor(seconds * hz + 1e-6));
}

uint64_t Seeker::retrace_of_seconds(double seconds) const {
    return frontends::retrace_of_seconds(seconds, host_.config.retrace_hz);
}

void Seeker::seek_to_retrace(uint64_t retrace) {
    throw SeekRequested{retrace};
}

void Seeker::land() {
    presents_open_ = false;
#ifndef RETRACE_SEEKER_NO_AUDIO_OUT
    if (audio_) audio_->skip_to(host_.now);
#endif
    // From here a front end that moves time itself does so, not in virtual time: the steps
    // the show passes next get their snapshots from a seek that runs over them.
    if (front_driver_ || hold_audio) virtual_timeline_ = false;
    // The front end sets its sound going on from the landing before its device runs again
    // (still seeking meanwhile: should it fail, run_script lets the device go).
    if (on_landed) on_landed();
    seeking_ = false;
    hold(false);
}

int Seeker::go_back(uint64_t retrace) {
    // The latest snapshot at or before the target; the first one for a target before it.
    const Snapshot* from = nullptr;
    for (const auto& snapshot : snapshots_) {
        if (!snapshot) continue;
        if (!from || snapshot->machine.retraces_done <= retrace) from = snapshot.get();
        if (snapshot->machine.retraces_done > retrace) break;
    }
    if (!from) return -1;
    if (!seeking_) hold(true);
    seeking_ = true;
    target_ = retrace;
    land_at_step_ = false;
    MusicTickHook tick_hook = show_.music ? show_.music->on_tick : nullptr;
    void* tick_context = show_.music ? show_.music->on_tick_context : nullptr;
    pc::restore_snapshot(host_, from->machine);
    put_back(show_, from->show);
    // The tick hook is the front end's, in the music's memory: it stays as it is now.
    if (show_.music) {
        std::lock_guard lock(host_.interrupt_lock);
        show_.music->on_tick = tick_hook;
        show_.music->on_tick_context = tick_context;
    }
#ifndef RETRACE_SEEKER_NO_AUDIO_OUT
    if (audio_ && from->has_audio) audio_->restore(from->audio);
#endif
    virtual_timeline_ = true;
    // Already there: the landing is the snapshot's step, once the script stands in it again
    // (the device held until then, so that nothing moves the machine on before).
    land_at_step_ = host_.retraces_done >= target_;
    return from->step;
}

void Seeker::run_script() {
    int step = 0;
    while (true) {
        try {
            try {
                run_script_from(show_, step);
            } catch (const SeekRequested& request) {
                step = go_back(request.retrace);
                if (step < 0) throw; // before the script began: nothing to go back to
            }
        } catch (...) {
            // Whatever ends the script (the show's exit, a stop, a fault in putting a snapshot
            // back) gives the front end its device back.
            land_at_step_ = false;
            if (seeking_) {
                seeking_ = false;
                hold(false);
            }
            throw;
        }
    }
}

uint64_t Seeker::scene_start_retrace(int scene) const {
    const int step = script_step_of_scene(scene);
    if (step < 0 || !snapshots_[static_cast<size_t>(step)]) return 0;
    return snapshots_[static_cast<size_t>(step)]->machine.retraces_done;
}

size_t Seeker::snapshot_count() const {
    size_t n = 0;
    for (const auto& snapshot : snapshots_) n += snapshot != nullptr;
    return n;
}

size_t Seeker::snapshot_bytes() const {
    size_t n = 0;
    const Snapshot* previous = nullptr;
    for (const auto& snapshot : snapshots_) {
        if (!snapshot) continue;
        n += sizeof(Snapshot) +
             pc::snapshot_bytes(snapshot->machine, previous ? &previous->machine : nullptr);
#ifndef RETRACE_SEEKER_NO_AUDIO_OUT
        n += (snapshot->audio.recent_in.size()) * sizeof(float) +
             snapshot->audio.recent_out.size() * sizeof(int16_t);
#endif
        previous = snapshot.get();
    }
    return n;
}

} // namespace retrace::frontends
