// The snapshots ahead of the viewer: a second machine, alike the seeker's, runs the show on
// from the run's first snapshot unseen and in virtual time, and takes the snapshots the
// seeker's own run would take on its way (at every step of the script and on the grid
// between frames: show_snapshot.h), to the show's end. The seeker takes them over and puts
// them back onto its own machine, its addresses moved, so that a first seek anywhere finds a
// snapshot less than 2 s before its target, as a repeated one does. The run ahead is the run
// from the start that a seek lands as: its snapshots hold what the seeker's machine would
// hold at the same retrace.
//
// Its pace: on a thread of its own, as fast as it goes (ScoutPace::own_thread), or, where
// there is no second thread (the page), a piece of the script at a time (a step's set-up or
// one frame) in the time its owner lends it between two frames of the show seen
// (ScoutPace::in_gaps, run_for). Both run the same pieces on the same machine, so that their
// snapshots are the same.
//
// Nothing is shared with the thread but the first snapshot (read only, from before the
// thread starts) and the list of snapshots taken, under a lock; each snapshot is not changed
// once in the list. The scout stops at the show's end, at a fault of its run, or when it is
// destroyed (between two frames of its run).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "frontends/session/show_snapshot.h"
#include "pc/machine.h"

namespace retrace::frontends {

enum class ScoutPace : uint8_t { own_thread, in_gaps };

class Scout {
  public:
    // Runs ahead from `first` (the run's first step, taken on a machine of `config`), its
    // grid of snapshots beginning there.
    Scout(const pc::MachineConfig& config, std::shared_ptr<const ShowSnapshot> first,
          ScoutPace pace = ScoutPace::own_thread);
    Scout(const Scout&) = delete;
    Scout& operator=(const Scout&) = delete;
    ~Scout();

    // In gaps: runs ahead on the caller's thread while less than `budget` has passed since
    // the call, in whole pieces (the last one begun within the budget runs to its end; the
    // first call also puts the first snapshot onto the scout's machine). Nothing on its own
    // thread, or once done.
    void run_for(std::chrono::microseconds budget);

    // The snapshots taken after the first `known` ones, in the order of their retraces.
    std::vector<std::shared_ptr<const ShowSnapshot>> taken_since(size_t known) const;
    size_t taken_count() const { return count_.load(std::memory_order_acquire); }
    // The run ahead has ended (the show's end, or a fault): no snapshot comes after.
    bool done() const { return done_.load(std::memory_order_acquire); }

  private:
    struct Run;
    // One piece of the run ahead, the run made first; false once it has ended.
    bool advance();
    void publish(ShowSnapshot snapshot);

    const pc::MachineConfig config_;
    const std::shared_ptr<const ShowSnapshot> first_;
    const ScoutPace pace_;
    std::unique_ptr<Run> run_; // on the thread that runs it, from its first piece on
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<const ShowSnapshot>> taken_; // under mutex_
    std::atomic<size_t> count_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::thread thread_; // last: it starts once everything above is made
};

} // namespace retrace::frontends
