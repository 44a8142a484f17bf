// The snapshots ahead of the viewer: a second machine, alike the seeker's, runs the show on
// from the run's first snapshot on a thread of its own, unseen and in virtual time as fast
// as it goes, and takes the snapshots the seeker's own run would take on its way (at every
// step of the script and on the grid between frames: show_snapshot.h), to the show's end.
// The seeker takes them over and puts them back onto its own machine, its addresses moved,
// so that a first seek anywhere finds a snapshot less than 2 s before its target, as a
// repeated one does. The run ahead is the run from the start that a seek lands as: its
// snapshots hold what the seeker's machine would hold at the same retrace.
//
// Nothing is shared with the thread but the first snapshot (read only, from before the
// thread starts) and the list of snapshots taken, under a lock; each snapshot is not changed
// once in the list. The scout stops at the show's end, at a fault of its run, or when it is
// destroyed (between two frames of its run).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "frontends/session/show_snapshot.h"
#include "pc/machine.h"

namespace retrace::frontends {

class Scout {
  public:
    // Runs ahead from `first` (the run's first step, taken on a machine of `config`), its
    // grid of snapshots beginning there.
    Scout(const pc::MachineConfig& config, std::shared_ptr<const ShowSnapshot> first);
    Scout(const Scout&) = delete;
    Scout& operator=(const Scout&) = delete;
    ~Scout();

    // The snapshots taken after the first `known` ones, in the order of their retraces.
    std::vector<std::shared_ptr<const ShowSnapshot>> taken_since(size_t known) const;
    size_t taken_count() const { return count_.load(std::memory_order_acquire); }
    // The run ahead has ended (the show's end, or a fault): no snapshot comes after.
    bool done() const { return done_.load(std::memory_order_acquire); }

  private:
    void run();
    void publish(ShowSnapshot snapshot);

    const pc::MachineConfig config_;
    const std::shared_ptr<const ShowSnapshot> first_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<const ShowSnapshot>> taken_; // under mutex_
    std::atomic<size_t> count_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::thread thread_; // last: it starts once everything above is made
};

} // namespace retrace::frontends
