#include "frontends/session/seeker.h"

#include <cmath>
#include <utility>

#include "runner/script/script.h"

namespace retrace::frontends {

struct Seeker::Snapshot {
    int step = 0;
    pc::MachineSnapshot machine;
    SavedShow show;
    bool has_audio = false;
#ifndef RETRACE_SEEKER_NO_AUDIO_OUT
    AudioOut::Mark audio;
#endif
};

Seeker::Seeker(Show& s, AudioOut* audio, PlatformTime time)
    : show_(s), host_(s.host), audio_(audio), time_(time) {
    snapshots_.resize(script_step_count);
}

Seeker::~Seeker() = default;

void Seeker::step_begins(int step, Seen seen) {
    if (!snapshots_[static_cast<size_t>(step)] && virtual_timeline_) take(step, seen);
    const bool step_reached = seeking_ && target_step_ >= 0 && step >= target_step_;
    if (std::exchange(land_at_step_, false) || step_reached) land();
}

void Seeker::retrace_passed(Wait wait) {
    if (!seeking_) return;
    if (wait == Wait::yes) last_wait_retrace_ = host_.retraces_done;
    if (target_step_ < 0 && host_.retraces_done >= target_) land();
}

void Seeker::begin_run() {
    for (auto& snapshot : snapshots_) snapshot.reset();
    virtual_timeline_ = true;
    land_at_step_ = false;
    end_retrace_ = 0;
    landed_at_the_end_ = false;
}

void Seeker::hold(bool on) const {
    if (hold_audio) hold_audio(on);
}

void Seeker::take(int step, [[maybe_unused]] Seen seen) {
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
            // While the show runs on unseen, the stream is behind the machine: it catches up
            // unheard.
            if (seeking_ || seen == Seen::no) audio_->skip_to(host_.now);
            snapshot->audio = audio_->mark();
            snapshot->has_audio = true;
        }
#endif
        snapshot->machine = pc::take_snapshot(host_, previous ? &previous->machine : nullptr);
    }
    snapshot->show = save_show(show_);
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
    throw SeekRequested{retrace, -1};
}

void Seeker::seek_to_step(int step) {
    throw SeekRequested{0, step};
}

void Seeker::land() {
#ifndef RETRACE_SEEKER_NO_AUDIO_OUT
    if (audio_) audio_->skip_to(host_.now);
#endif
    // From here a platform that moves time itself does so, not in virtual time: the steps
    // the show passes next get their snapshots from a seek that runs over them.
    if (time_ == PlatformTime::own_clock) virtual_timeline_ = false;
    // The platform sets its sound going on from the landing before its device runs again
    // (still seeking meanwhile: should it fail, run_script lets the device go).
    target_step_ = -1;
    if (on_landed) on_landed();
    seeking_ = false;
    hold(false);
}

int Seeker::go_back(const SeekRequested& request) {
    // The latest snapshot at or before the target; the first one for a target before it.
    const Snapshot* from = nullptr;
    for (const auto& snapshot : snapshots_) {
        if (!snapshot) continue;
        const bool after = request.step >= 0 ? snapshot->step > request.step
                                             : snapshot->machine.retraces_done > request.retrace;
        if (!from || !after) from = snapshot.get();
        if (after) break;
    }
    if (!from) return -1;
    if (!seeking_) hold(true);
    seeking_ = true;
    target_step_ = request.step;
    target_ = request.step >= 0 ? UINT64_MAX : request.retrace;
    landed_at_the_end_ = false;
    last_wait_retrace_ = from->machine.retraces_done;
    land_at_step_ = false;
    pc::restore_snapshot(host_, from->machine);
    restore_show(show_, from->show);
#ifndef RETRACE_SEEKER_NO_AUDIO_OUT
    if (audio_ && from->has_audio) audio_->restore(from->audio);
#endif
    virtual_timeline_ = true;
    // Already there: the landing is the snapshot's step, once the script stands in it again
    // (the device held until then, so that nothing moves the machine on before).
    land_at_step_ = request.step >= 0 ? from->step == request.step : host_.retraces_done >= target_;
    return from->step;
}

void Seeker::run_script() {
    int step = 0;
    while (true) {
        try {
            try {
                run_script_from(show_, step);
            } catch (const SeekRequested& request) {
                step = go_back(request);
                if (step < 0) throw; // before the script began: nothing to go back to
            } catch (const ShowExit&) {
                // The finale ended on the way to a later target: the seek goes back to the
                // show's last picture instead (unless it was already the way there).
                if (!seeking_ || !show_.observe.script_finished || landed_at_the_end_) throw;
                end_retrace_ = last_wait_retrace_;
                step = go_back(SeekRequested{end_retrace_ > 0 ? end_retrace_ - 1 : 0, -1});
                if (step < 0) throw;
                landed_at_the_end_ = true;
            }
        } catch (...) {
            // Whatever ends the script (the show's exit, a stop, a fault in putting a snapshot
            // back) gives the platform its device back.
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
