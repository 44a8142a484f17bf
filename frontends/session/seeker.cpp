#include "frontends/session/seeker.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

#include "frontends/session/scout.h"
#include "runner/script/script.h"

namespace retrace::frontends {

Seeker::Seeker(Show& s, AudioOut* audio, PlatformTime time, SnapshotsAhead ahead)
    : show_(s), host_(s.host), audio_(audio), time_(time), ahead_(ahead) {}

Seeker::~Seeker() = default;

bool Seeker::has(uint64_t retrace, int step) const {
    for (const auto& snapshot : snapshots_)
        if (snapshot->retrace() == retrace && snapshot->step == step) return true;
    return false;
}

void Seeker::insert(std::shared_ptr<const ShowSnapshot> snapshot) const {
    if (has(snapshot->retrace(), snapshot->step)) return;
    // After those at the same retrace: a step begins after the frame before it.
    const auto at = std::upper_bound(
        snapshots_.begin(), snapshots_.end(), snapshot->retrace(),
        [](uint64_t retrace, const auto& other) { return retrace < other->retrace(); });
    snapshots_.insert(at, std::move(snapshot));
}

void Seeker::adopt() const {
    if (!scout_ || scout_->taken_count() == adopted_) return;
    const auto fresh = scout_->taken_since(adopted_);
    adopted_ += fresh.size();
    for (const auto& snapshot : fresh) insert(snapshot);
}

void Seeker::step_begins(int step, Seen seen) {
    if (!virtual_timeline_) return;
    if (step == 0 && !grid_.begun()) grid_.begin(host_.retraces_done, host_.config.retrace_hz);
    adopt();
    if (!has(host_.retraces_done, step)) take(step, seen);
    if (seeking_ && target_step_ >= 0 && step >= target_step_) land();
}

// Between two pieces of the script (a step's set-up, a frame): where a seek lands, and where
// a snapshot falls on the grid.
void Seeker::between_pieces() {
    if (std::exchange(land_pending_, false)) land();
    if (!virtual_timeline_ || !grid_.begun()) return;
    if (!grid_.due(host_.retraces_done, show_.script.stage)) return;
    adopt();
    if (has(host_.retraces_done, -1)) return;
    take(-1, !show_seen || show_seen() ? Seen::yes : Seen::no);
}

void Seeker::retrace_passed(Wait wait) {
    if (!seeking_) return;
    if (wait == Wait::yes) last_wait_retrace_ = host_.retraces_done;
    if (target_step_ < 0 && host_.retraces_done >= target_) land();
}

void Seeker::begin_run() {
    scout_.reset();
    snapshots_.clear();
    adopted_ = 0;
    grid_ = SnapshotGrid{};
    virtual_timeline_ = true;
    land_pending_ = false;
    end_retrace_ = 0;
    landed_at_the_end_ = false;
}

void Seeker::run_ahead_for(std::chrono::microseconds budget) {
    if (scout_ && !seeking_) scout_->run_for(budget);
}

bool Seeker::ahead_done() const {
    return !scout_ || scout_->done();
}

void Seeker::hold(bool on) const {
    if (hold_audio) hold_audio(on);
}

void Seeker::take(int step, [[maybe_unused]] Seen seen) {
    // The pages of this machine's latest snapshot before it are shared where unchanged.
    const ShowSnapshot* previous = nullptr;
    for (const auto& snapshot : snapshots_) {
        if (snapshot->retrace() > host_.retraces_done) break;
        if (snapshot->machine.machine_at == &host_) previous = snapshot.get();
    }
    std::shared_ptr<const ShowSnapshot> snapshot;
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
        // While the show runs on unseen, the stream is behind the machine: it catches up
        // unheard.
        if (audio_ && (seeking_ || seen == Seen::no)) audio_->skip_to(host_.now);
#endif
        snapshot =
            std::make_shared<const ShowSnapshot>(take_show_snapshot(show_, audio_, previous, step));
    }
    insert(snapshot);
    // The run's first step: from here the scout runs ahead, where it is asked for: on a
    // thread of its own, or in the page's build (which has no thread for it) in the gaps
    // between the frames the page shows (run_ahead_for).
    const bool ahead =
        ahead_ == SnapshotsAhead::always ||
        (ahead_ == SnapshotsAhead::with_own_clock && time_ == PlatformTime::own_clock);
#ifndef RETRACE_SEEKER_NO_AUDIO_OUT
    const ScoutPace pace = ScoutPace::own_thread;
#else
    const ScoutPace pace = ScoutPace::in_gaps;
#endif
    if (step == 0 && ahead && !scout_)
        scout_ = std::make_unique<Scout>(host_.config, snapshot, pace);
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
    // the show passes next get their snapshots from the scout or a seek that runs over them.
    if (time_ == PlatformTime::own_clock) virtual_timeline_ = false;
    // The platform sets its sound going on from the landing before its device runs again
    // (still seeking meanwhile: should it fail, run_script lets the device go).
    target_step_ = -1;
    if (on_landed) on_landed();
    seeking_ = false;
    hold(false);
}

bool Seeker::go_back(const SeekRequested& request) {
    adopt();
    // The latest snapshot at or before the target; the first one for a target before it. A
    // step's target: the snapshot where it begins, or one before it (one between two frames
    // of that step is past its beginning).
    const auto after = [&](const ShowSnapshot& snapshot) {
        if (request.step < 0) return snapshot.retrace() > request.retrace;
        const int step = snapshot.show.groups.script.step;
        return step > request.step || (step == request.step && snapshot.step != request.step);
    };
    const ShowSnapshot* from = nullptr;
    for (const auto& snapshot : snapshots_) {
        if (!fits(*snapshot, show_)) continue;
        if (!from || !after(*snapshot)) from = snapshot.get();
        if (after(*snapshot)) break;
    }
    if (!from) return false;
    if (!seeking_) hold(true);
    seeking_ = true;
    target_step_ = request.step;
    target_ = request.step >= 0 ? UINT64_MAX : request.retrace;
    landed_at_the_end_ = false;
    last_wait_retrace_ = from->retrace();
    land_pending_ = false;
    restore_show_snapshot(show_, audio_, *from);
    virtual_timeline_ = true;
    grid_.resume_at(from->retrace());
    // Already there: the landing is the snapshot's own moment, once the script stands there
    // again (the device held until then, so that nothing moves the machine on before).
    land_pending_ = host_.retraces_done >= target_;
    return true;
}

void Seeker::run_script() {
    show_.script = {0, StepStage::set_up};
    while (true) {
        try {
            try {
                while (true) {
                    between_pieces();
                    advance_script(show_);
                }
            } catch (const SeekRequested& request) {
                if (!go_back(request)) throw; // before the script began: nothing to go back to
            } catch (const ShowExit&) {
                // The finale ended on the way to a later target: the seek goes back to the
                // show's last picture instead (unless it was already the way there).
                if (!seeking_ || !show_.observe.script_finished || landed_at_the_end_) throw;
                end_retrace_ = last_wait_retrace_;
                if (!go_back(SeekRequested{end_retrace_ > 0 ? end_retrace_ - 1 : 0, -1})) throw;
                landed_at_the_end_ = true;
            }
        } catch (...) {
            // Whatever ends the script (the show's exit, a stop, a fault in putting a snapshot
            // back) gives the platform its device back.
            land_pending_ = false;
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
    if (step < 0) return 0;
    adopt();
    for (const auto& snapshot : snapshots_)
        if (snapshot->step == step) return snapshot->retrace();
    return 0;
}

size_t Seeker::snapshot_count() const {
    adopt();
    return snapshots_.size();
}

std::vector<uint64_t> Seeker::snapshot_retraces() const {
    adopt();
    std::vector<uint64_t> retraces;
    for (const auto& snapshot : snapshots_) retraces.push_back(snapshot->retrace());
    return retraces;
}

size_t Seeker::snapshot_bytes() const {
    adopt();
    size_t n = 0;
    std::unordered_set<const void*> counted; // pages, each counted once
    for (const auto& held : snapshots_) {
        const ShowSnapshot& snapshot = *held;
        n += sizeof(ShowSnapshot) + pc::snapshot_bytes(snapshot.machine, counted);
#ifndef RETRACE_SEEKER_NO_AUDIO_OUT
        n += snapshot.audio.recent_in.size() * sizeof(float) +
             snapshot.audio.recent_out.size() * sizeof(int16_t);
#endif
    }
    return n;
}

} // namespace retrace::frontends
