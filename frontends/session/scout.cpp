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

Scout::Scout(const pc::MachineConfig& config, std::shared_ptr<const ShowSnapshot> first)
    : config_(config), first_(std::move(first)), thread_([this] { run(); }) {}

Scout::~Scout() {
    stop_.store(true, std::memory_order_release);
    thread_.join();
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

void Scout::run() {
    try {
        Host machine(config_);
        machine.print_sink = [](const std::string&) {};
        UnseenDriver driver;
        machine.retrace_driver = &driver;
        pc::allocate_like(machine, first_->machine);
        Show show(machine);
#ifndef RETRACE_SEEKER_NO_AUDIO_OUT
        AudioOut stream(machine);
        AudioOut* const audio = first_->has_audio ? &stream : nullptr;
#else
        AudioOut* const audio = nullptr;
#endif
        restore_show_snapshot(show, audio, *first_);
        const size_t blocks = machine.allocations.size();
        SnapshotGrid grid;
        grid.begin(first_->retrace(), config_.retrace_hz);
        std::shared_ptr<const ShowSnapshot> previous;
        // As the seeker's run takes each of its snapshots: the stream caught up unheard, the
        // machine copied with the pages of the one before shared. A run that allocates
        // another block has snapshots the seeker's machine cannot take back: none from there.
        auto take = [&](int step) {
            if (machine.allocations.size() != blocks) {
                stop_.store(true, std::memory_order_release);
                return;
            }
#ifndef RETRACE_SEEKER_NO_AUDIO_OUT
            if (audio) audio->skip_to(machine.now);
#endif
            // The first shares its pages with the snapshot the run ahead began from.
            ShowSnapshot snapshot =
                take_show_snapshot(show, audio, previous ? previous.get() : first_.get(), step);
            publish(std::move(snapshot));
            std::lock_guard lock(mutex_);
            previous = taken_.back();
        };
        // The session's work at a step: the work before it catches up, the retraces a clock
        // passed are counted (none here), then the snapshot; the first step's is `first_`.
        auto steps = show.observe.script_steps.add([&](Show& s, int step) {
            pc::catch_up_with_work(s.host);
            pc::count_passed_retraces(s.host);
            if (s.host.retraces_done == first_->retrace() && step == first_->step) return;
            take(step);
        });
        while (!stop_.load(std::memory_order_acquire)) {
            if (grid.due(machine.retraces_done, show.script.stage)) take(-1);
            if (stop_.load(std::memory_order_acquire)) break;
            advance_script(show);
        }
    } catch (...) {
        // The show's end (its exit), or a fault of the run ahead: no snapshots after it; the
        // seeker runs on from the last one as it did before there was a scout.
    }
    done_.store(true, std::memory_order_release);
}

} // namespace retrace::frontends
