#include "frontends/session/scout.h"

#include <string>
#include <utility>

#include "runner/script/script.h"

namespace retrace::frontends {

namespace {

// The retrace driver of a run unseen, as the session's is while it seeks: virtual time, a
// slow frame's retraces passed one at a time.
struct UnseenDriver final : pc::RetraceDriver {
    void wait_retrace(Host& machine) override { pc::advance_to_next_retrace(machine); }
    void pass_busy_time(Host& machine, uint64_t clock) override {
        while (!pc::pass_virtual_time_step(machine, clock)) {
        }
    }
};

} // namespace

// The machine and the Show of the run ahead, between two of its pieces.
struct Scout::Run {
    Run(Scout& scout, const pc::MachineConfig& config, const ShowSnapshot& first);
    // As the seeker's run takes each of its snapshots: the stream caught up unheard, the
    // machine copied with the pages of the one before shared. A run that allocates another
    // block has snapshots the seeker's machine cannot take back: none from there.
    void take(int step);

    Scout& scout;
    const ShowSnapshot& first;
    Host machine;
    UnseenDriver driver;
    std::unique_ptr<Show> show;
#ifndef RETRACE_SEEKER_NO_AUDIO_OUT
    std::unique_ptr<AudioOut> stream;
#endif
    AudioOut* audio = nullptr;
    size_t blocks = 0;
    SnapshotGrid grid;
    std::shared_ptr<const ShowSnapshot> previous;
    Watchers<Show&, int>::Registration steps;
};

Scout::Run::Run(Scout& owner, const pc::MachineConfig& config, const ShowSnapshot& from)
    : scout(owner), first(from), machine(config) {
    machine.print_sink = [](const std::string&) {};
    machine.retrace_driver = &driver;
    pc::allocate_like(machine, first.machine);
    show = std::make_unique<Show>(machine);
#ifndef RETRACE_SEEKER_NO_AUDIO_OUT
    if (first.has_audio) {
        stream = std::make_unique<AudioOut>(machine);
        audio = stream.get();
    }
#endif
    restore_show_snapshot(*show, audio, first);
    blocks = machine.allocations.size();
    grid.begin(first.retrace(), config.retrace_hz);
    // The session's work at a step: the work before it catches up, the retraces a clock
    // passed are counted (none here), then the snapshot; the first step's is `first`.
    steps = show->observe.script_steps.add([this](Show& s, int step) {
        pc::catch_up_with_work(s.host);
        pc::count_passed_retraces(s.host);
        if (s.host.retraces_done == first.retrace() && step == first.step) return;
        take(step);
    });
}

void Scout::Run::take(int step) {
    if (machine.allocations.size() != blocks) {
        scout.stop_.store(true, std::memory_order_release);
        return;
    }
#ifndef RETRACE_SEEKER_NO_AUDIO_OUT
    if (audio) audio->skip_to(machine.now);
#endif
    // The first shares its pages with the snapshot the run ahead began from.
    ShowSnapshot snapshot =
        take_show_snapshot(*show, audio, previous ? previous.get() : &first, step);
    scout.publish(std::move(snapshot));
    std::lock_guard lock(scout.mutex_);
    previous = scout.taken_.back();
}

Scout::Scout(const pc::MachineConfig& config, std::shared_ptr<const ShowSnapshot> first,
             ScoutPace pace)
    : config_(config), first_(std::move(first)), pace_(pace) {
    if (pace_ != ScoutPace::own_thread) return;
    thread_ = std::thread([this] {
        while (advance()) {
        }
    });
}

Scout::~Scout() {
    stop_.store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
}

void Scout::run_for(std::chrono::microseconds budget) {
    if (pace_ != ScoutPace::in_gaps) return;
    const auto until = std::chrono::steady_clock::now() + budget;
    while (!done() && std::chrono::steady_clock::now() < until) advance();
}

std::vector<std::shared_ptr<const ShowSnapshot>> Scout::taken_since(size_t known) const {
    std::lock_guard lock(mutex_);
    if (known >= taken_.size()) return {};
    return {taken_.begin() + static_cast<std::ptrdiff_t>(known), taken_.end()};
}

void Scout::publish(ShowSnapshot snapshot) {
    auto shared = std::make_shared<const ShowSnapshot>(std::move(snapshot));
    std::lock_guard lock(mutex_);
    taken_.push_back(std::move(shared));
    count_.store(taken_.size(), std::memory_order_release);
}

bool Scout::advance() {
    if (done()) return false;
    try {
        if (!run_) run_ = std::make_unique<Run>(*this, config_, *first_);
        Run& run = *run_;
        if (!stop_.load(std::memory_order_acquire) &&
            run.grid.due(run.machine.retraces_done, run.show->script.stage))
            run.take(-1);
        if (!stop_.load(std::memory_order_acquire)) {
            advance_script(*run.show);
            return true;
        }
    } catch (...) {
        // The show's end (its exit), or a fault of the run ahead: no snapshots after it; the
        // seeker runs on from the last one as it did before there was a scout.
    }
    // Its machine and Show go with the thread that ran them; their memory is not needed.
    run_.reset();
    done_.store(true, std::memory_order_release);
    return false;
}

} // namespace retrace::frontends
