#include "frontends/session/session.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "frontends/files/stop_signals.h"
#include "frontends/observers/frame_log.h"
#include "frontends/observers/music_trace.h"
#include "frontends/session/seeker.h"
#include "runner/script/script.h"

namespace retrace::frontends {

void Platform::pass_busy_time(Host& machine, uint64_t clock) {
    pc::pass_virtual_time(machine, clock);
}

Session::Session(Host& machine, const RunOptions& options, Platform& platform, Seeking seeking)
    : machine_(machine), options_(options), platform_(platform), seeking_(seeking) {
    if (!options.trace_music_path.empty())
        music_trace_ = std::make_unique<observers::MusicTrace>(options.trace_music_path);
    if (!options.log_frames_path.empty())
        frame_log_ = std::make_unique<observers::FrameLog>(options.log_frames_path);
    // Any length above 0 lasts at least until the first retrace.
    if (options.seconds > 0)
        run_clocks_ =
            std::max<uint64_t>(1, static_cast<uint64_t>(options.seconds * pc::timer_clock_hz));
    before_watch_ = machine.before_retrace.add([this](Host& m) { before_retrace(m); });
    after_watch_ = machine.on_retrace.add([this](Host& m) { after_retrace(m); });
    driver_.session = this;
    previous_driver_ = std::exchange(machine.retrace_driver, &driver_);
    // Without --from the show is seen from power-on; with it, the frame log waits too.
    if (options.from_scene <= 0 && options.from_retrace == 0) {
        become_seen(machine, 0);
    } else if (frame_log_) {
        frame_log_->hold(true);
    }
}

Session::~Session() {
    machine_.retrace_driver = previous_driver_;
    // The seeker and the Show before the watchers they would call.
    seeker_.reset();
    step_watch_.reset();
    show_.reset();
}

int Session::run() {
    return run_program(
        machine_, options_, [this]() -> Show& { return fresh_show(); },
        seeking_ == Seeking::on ? this : nullptr);
}

void Session::finish() {
    if (music_trace_) music_trace_->finish();
    if (frame_log_) frame_log_->finish();
}

// Each run of the program: a fresh Show, its origin on the machine's timeline, its watchers
// and its seeker.
Show& Session::fresh_show() {
    seeker_.reset();
    step_watch_.reset();
    show_ = std::make_unique<Show>(machine_);
    step_retrace_ = {};
    step_watch_ =
        show_->observe.script_steps.add([this](Show& s, int step) { step_begins(s, step); });
    if (frame_log_) frame_log_->watch(*show_);
    if (seeking_ == Seeking::on) {
        seeker_ = std::make_unique<Seeker>(*show_, platform_.sound_stream(), platform_.time(),
                                           options_.snapshots_ahead);
        seeker_->show_seen = [this] { return seen_; };
        seeker_->hold_audio = [this](bool held) { platform_.hold_sound(held); };
        seeker_->on_landed = [this] { landed(); };
    }
    // The platform first: a sound device that moved the earlier run on stops moving it here.
    platform_.run_begins(*show_);
    {
        std::lock_guard lock(machine_.interrupt_lock); // --loop: the sound device runs on
        // The origin in retraces as in clocks: a platform's own clock has moved the earlier
        // run on without counting its retraces (a seek's target would fall short by them).
        while (machine_.retrace_clock(machine_.retraces_done + 1) <= machine_.now)
            ++machine_.retraces_done;
        // And on a retrace, as a run from power-on begins: an earlier run that a platform's
        // clock ended between two retraces would leave every picture of this one drawn at
        // another moment of its frame than a run from the start draws it (the pictures of
        // a seek's landing then differ from the moment's). The rest of that frame passes
        // before the program starts.
        if (machine_.now != machine_.retrace_clock(machine_.retraces_done)) {
            machine_.advance_to(machine_.retrace_clock(machine_.retraces_done + 1));
            ++machine_.retraces_done;
        }
        origin_clock_ = machine_.now;
        origin_retrace_ = machine_.retraces_done;
    }
    return *show_;
}

void Session::begin_run() {
    if (seeker_) seeker_->begin_run();
}

void Session::run_script() {
    seeker_->run_script();
}

bool Session::seen() const {
    return seen_ && !(seeker_ && seeker_->seeking());
}

bool Session::unseen() const {
    return !seen();
}

double Session::show_seconds() const {
    std::lock_guard lock(machine_.interrupt_lock);
    return static_cast<double>(machine_.now - origin_clock_) / pc::timer_clock_hz;
}

void Session::run_ahead_for(std::chrono::microseconds budget) {
    if (seeker_ && seen()) seeker_->run_ahead_for(budget);
}

bool Session::can_seek() const {
    return seeker_ && seeker_->snapshot_count() > 0 && seen();
}

void Session::seek_to(double show_seconds) {
    // Nothing of the way there is logged, nor the landing's own picture (the seeker lands
    // after its retrace): from the next retrace seen on.
    if (frame_log_) frame_log_->hold(true);
    seeker_->seek_to_retrace(origin_retrace_ + seeker_->retrace_of_seconds(show_seconds));
}

void Session::seek_to_retrace(uint64_t retrace) {
    if (frame_log_) frame_log_->hold(true);
    seeker_->seek_to_retrace(origin_retrace_ + retrace);
}

void Session::seek_to_scene(int scene) {
    if (frame_log_) frame_log_->hold(true);
    seeker_->seek_to_step(std::max(0, script_step_of_scene(std::clamp(scene, 1, 13))));
}

uint64_t Session::run_retraces() const {
    std::lock_guard lock(machine_.interrupt_lock);
    uint64_t done = machine_.retraces_done;
    // A platform's own clock passes retraces without counting them.
    while (machine_.retrace_clock(done + 1) <= machine_.now) ++done;
    return done > origin_retrace_ ? done - origin_retrace_ : 0;
}

std::optional<uint64_t> Session::scene_start_retrace(int scene) const {
    const int step = script_step_of_scene(scene);
    if (step < 0) return std::nullopt;
    if (seeker_) {
        const uint64_t start = seeker_->scene_start_retrace(scene); // 0: not seen yet
        if (start > origin_retrace_) return start - origin_retrace_;
    }
    const uint64_t seen = step_retrace_[static_cast<size_t>(step)];
    if (seen == 0) return std::nullopt;
    return seen - 1 - origin_retrace_;
}

std::optional<double> Session::scene_start_seconds(int scene) const {
    const std::optional<uint64_t> start = scene_start_retrace(scene);
    if (!start) return std::nullopt;
    const double hz = std::max<uint32_t>(1, machine_.config.retrace_hz);
    return static_cast<double>(*start) / hz;
}

std::optional<uint64_t> Session::end_retrace() const {
    if (!seeker_ || seeker_->end_retrace() <= origin_retrace_) return std::nullopt;
    return seeker_->end_retrace() - origin_retrace_;
}

bool Session::landed_at_the_end() const {
    return seeker_ && seeker_->landed_at_the_end();
}

void Session::request_stop() {
    stop_requested_ = true;
    hold_escape(machine_);
}

// Esc held in the key-state table, so that the show ends as by the key (every output is then
// finished, or taken back: see stop_signals.h); before the keyboard is hooked there is no
// key to hold, and the run stops at once.
void Session::hold_escape(Host& machine) {
    std::lock_guard lock(machine.interrupt_lock);
    if (!machine.keyboard.hooked) throw StopRequested{};
    machine.keyboard.key_state[pc::scan_escape] = 1;
}

void Session::before_retrace(Host& machine) {
    // What follows is a retrace wait, not busy time passing a retrace (after_retrace tells).
    in_retrace_wait_ = true;
    // The player runs from the first retrace wait on, and the trace follows it from there,
    // once (a silent show has no player to follow, and the trace stays empty).
    if (music_trace_ && !trace_attached_) {
        music_trace_->attach(*show_, machine);
        trace_attached_ = true;
    }
    // Ctrl+C, SIGTERM or another caught signal (a platform that installed them).
    if (stop_signal_received()) stop_requested_ = true;
    if (stop_requested_) hold_escape(machine);
}

void Session::after_retrace(Host& machine) {
    uint64_t now = 0;
    {
        std::lock_guard lock(machine.interrupt_lock); // a sound device moves time on
        now = machine.now;
    }
    const uint64_t frame_start = std::exchange(previous_retrace_clock_, now);
    const bool at_a_wait = std::exchange(in_retrace_wait_, false);
    if (seeker_ && seeker_->seeking()) {
        seeker_->retrace_passed(at_a_wait ? Seeker::Wait::yes : Seeker::Wait::no);
        return;
    }
    if (!seen_) {
        const bool reached = options_.from_scene > 0
                                 ? show_->observe.scene_number >= options_.from_scene
                                 : machine.retraces_done > options_.from_retrace;
        if (!reached) {
            platform_.unseen_retrace(machine);
            return;
        }
        become_seen(machine, frame_start);
    }
    if (frame_log_) frame_log_->hold(false);
    platform_.retrace(machine);
    if (stop_clock_ && now >= stop_clock_) throw StopRequested{};
}

void Session::become_seen(Host& machine, uint64_t clock) {
    seen_ = true;
    if (run_clocks_) stop_clock_ = clock + run_clocks_;
    if (frame_log_) frame_log_->hold(false);
    platform_.seen_from(machine, clock);
}

// On a PC of the period a step of the script begins once the work before it has taken its
// time: the snapshot, and the step's start, come after it (the next retrace wait would pass
// the same time, and nothing in between can see when), as the scene list counts it: the
// table building before S4 passes while S3 is still the scene.
void Session::step_begins(Show& s, int step) {
    pc::catch_up_with_work(s.host);
    // A snapshot names the retrace it was taken at, even where the platform's own clock moved
    // the machine (the first step of a run after the first).
    pc::count_passed_retraces(s.host);
    // Kept one over, so that 0 stays "not begun".
    {
        std::lock_guard lock(s.host.interrupt_lock);
        step_retrace_[static_cast<size_t>(step)] = s.host.retraces_done + 1;
    }
    if (seeker_) seeker_->step_begins(step, seen_ ? Seeker::Seen::yes : Seeker::Seen::no);
    platform_.script_step(s, step);
}

void Session::landed() {
    platform_.landed(machine_);
}

void Session::Driver::wait_retrace(Host& machine) {
    Session& self = *session;
    if (self.unseen()) {
        pc::advance_to_next_retrace(machine);
        return;
    }
    if (self.seeker_ && self.platform_.time() == PlatformTime::own_clock)
        self.seeker_->platform_moves_time();
    self.platform_.wait_retrace(machine);
}

// A slow frame's busy time: while the show runs on unseen, its retraces pass in virtual time
// one at a time, so that a landing (or --from's moment) on one of them hands the rest of the
// stretch to the platform. Before its first retrace wait a platform passes busy time in
// virtual time too (the window's start-up), so only the wait says that the timeline left
// virtual time.
void Session::Driver::pass_busy_time(Host& machine, uint64_t clock) {
    Session& self = *session;
    while (self.unseen()) {
        if (pc::pass_virtual_time_step(machine, clock)) return;
    }
    self.platform_.pass_busy_time(machine, clock);
}

} // namespace retrace::frontends
