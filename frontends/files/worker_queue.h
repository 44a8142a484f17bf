// A few threads that do a caller's jobs behind it, through a queue of bounded length: the
// resampler's channels, the --frames pictures and the pipes into the video encoder.
//
// Jobs begin in the order they are pushed. Each is done on one of the threads by the queue's
// `work` function, then handed back to the caller, on the caller's thread and in the order it
// was pushed, through the `settle` function ("settled"): there the caller takes its results
// and may keep its buffers for the next job. With one thread the jobs are also done in order,
// one after the other, so that a job may carry on from the one before it.
//
// Back-pressure: at most `capacity` jobs are pushed and not yet settled; push() waits for the
// oldest to be done and settles it while the queue is full, so a slow consumer holds the
// caller back instead of filling memory.
//
// Failure: a job that throws ends the queue's work. No job is begun after it (those already
// running are finished), and its exception is thrown to the caller when the jobs before it
// are settled, by push(), settle_ready(), settle_next() or finish(), and again by every call
// after that. With several threads the exception is therefore the first job's that failed in
// the order they were pushed, whichever thread failed first.
//
// Every call but threads() is the owner's, from one thread. The queue is stopped by stop() or
// on destruction: jobs not begun are dropped, running ones are finished, and nothing is done
// or settled after it returns.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace retrace::frontends {

// What does not depend on the job's type: the threads, the states, the order (worker_queue.cpp).
class WorkerQueueCore {
  public:
    struct Slot {
        virtual ~Slot() = default;
        enum class State { waiting, running, done };
        State state = State::waiting;
        std::exception_ptr failure;
    };
    using Run = std::function<void(Slot&)>;    // on a worker thread
    using Settle = std::function<void(Slot&)>; // on the caller's thread

    WorkerQueueCore(unsigned threads, std::size_t capacity, Run run, Settle settle);
    WorkerQueueCore(const WorkerQueueCore&) = delete;
    WorkerQueueCore& operator=(const WorkerQueueCore&) = delete;
    ~WorkerQueueCore();

    unsigned threads() const { return thread_count_; }
    void push(std::unique_ptr<Slot> slot);
    void settle_ready();
    bool settle_next();
    void finish();
    std::size_t unsettled() const;
    void stop();

  private:
    void work();
    // Settles the oldest slot, which must be done, with the lock held on entry and on return
    // (it is let go while the slot is handed to `settle_`); throws the slot's failure.
    void settle_front(std::unique_lock<std::mutex>& lock);
    void throw_if_failed() const;

    Run run_;
    Settle settle_;
    std::size_t capacity_;
    unsigned thread_count_;
    mutable std::mutex mutex_;
    std::condition_variable wake_worker_;
    std::condition_variable job_done_;
    // Unsettled, oldest first; those before next_ have begun. A deque never moves its
    // elements, but the slots are held by pointer so that a thread's stays where it is.
    std::deque<std::unique_ptr<Slot>> slots_;
    std::size_t next_ = 0;
    bool halted_ = false;              // a job has failed: nothing more is begun
    bool stopping_ = false;            // stop(): the threads end
    std::exception_ptr failure_;       // settled, and thrown again by every later call
    std::vector<std::thread> workers_; // last: they start once everything above is made
};

template <typename Job> class WorkerQueue {
  public:
    // The work done on a thread (may throw), and what the caller does with a job once done.
    using Work = std::function<void(Job&)>;
    using Settle = std::function<void(Job&&)>;
    // A queue that never makes push() wait: for a stream whose consumer may need the
    // caller to go on before it takes more (see the video export's sound).
    static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

    WorkerQueue(unsigned threads, std::size_t capacity, Work work, Settle settle = {})
        : work_(std::move(work)), settle_(std::move(settle)),
          core_(
              threads, capacity, [this](WorkerQueueCore::Slot& slot) { work_(job_of(slot)); },
              [this](WorkerQueueCore::Slot& slot) {
                  if (settle_) settle_(std::move(job_of(slot)));
              }) {}

    unsigned threads() const { return core_.threads(); }
    // Queues `job`, after settling those done at the head of the queue; waits while
    // `capacity` jobs are unsettled. Throws a failed job's exception instead.
    void push(Job job) { core_.push(std::make_unique<Slot>(std::move(job))); }
    // Settles the jobs done at the head of the queue, without waiting.
    void settle_ready() { core_.settle_ready(); }
    // Waits for the oldest unsettled job and settles it; false when there is none.
    bool settle_next() { return core_.settle_next(); }
    // Waits for every job and settles them all.
    void finish() { core_.finish(); }
    // Jobs pushed and not settled yet.
    std::size_t unsettled() const { return core_.unsettled(); }
    void stop() { core_.stop(); }

  private:
    struct Slot final : WorkerQueueCore::Slot {
        explicit Slot(Job&& from) : job(std::move(from)) {}
        Job job;
    };
    static Job& job_of(WorkerQueueCore::Slot& slot) { return static_cast<Slot&>(slot).job; }

    Work work_;
    Settle settle_;
    WorkerQueueCore core_; // last: its threads use the functions above
};

} // namespace retrace::frontends
