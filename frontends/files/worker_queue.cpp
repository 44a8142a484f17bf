#include "frontends/files/worker_queue.h"

#include <stdexcept>

namespace retrace::frontends {

WorkerQueueCore::WorkerQueueCore(unsigned threads, std::size_t capacity, Run run, Settle settle)
    : run_(std::move(run)), settle_(std::move(settle)), capacity_(capacity),
      thread_count_(threads) {
    if (threads == 0 || capacity == 0)
        throw std::invalid_argument("a worker queue needs a thread and room for a job");
    workers_.reserve(threads);
    try {
        for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    } catch (...) {
        stop(); // the threads that did start
        throw;
    }
}

WorkerQueueCore::~WorkerQueueCore() {
    stop();
}

void WorkerQueueCore::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        // Those not begun go at once; a running one stays until its thread is done with it.
        slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(next_), slots_.end());
    }
    wake_worker_.notify_all();
    for (std::thread& worker : workers_)
        if (worker.joinable()) worker.join();
    slots_.clear();
    next_ = 0;
}

void WorkerQueueCore::work() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_worker_.wait(lock,
                          [this] { return stopping_ || (!halted_ && next_ < slots_.size()); });
        if (stopping_) return;
        Slot& slot = *slots_[next_++];
        slot.state = Slot::State::running;
        lock.unlock();
        std::exception_ptr failure;
        try {
            run_(slot);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        slot.failure = failure;
        slot.state = Slot::State::done;
        if (failure) halted_ = true;
        job_done_.notify_all();
    }
}

void WorkerQueueCore::throw_if_failed() const {
    if (failure_) std::rethrow_exception(failure_);
}

void WorkerQueueCore::settle_front(std::unique_lock<std::mutex>& lock) {
    std::unique_ptr<Slot> slot = std::move(slots_.front());
    slots_.pop_front();
    --next_;
    if (slot->failure) {
        failure_ = slot->failure;
        std::rethrow_exception(failure_);
    }
    lock.unlock();
    settle_(*slot);
    slot.reset(); // what the job still holds is let go outside the lock too
    lock.lock();
}

void WorkerQueueCore::push(std::unique_ptr<Slot> slot) {
    std::unique_lock lock(mutex_);
    throw_if_failed();
    if (stopping_) throw std::logic_error("a job pushed to a stopped worker queue");
    while (!slots_.empty() && slots_.front()->state == Slot::State::done) settle_front(lock);
    while (slots_.size() >= capacity_) {
        // The oldest is begun sooner or later: after a failure nothing more is, but every
        // job pushed before the failed one had begun, and the failed one is not settled yet.
        job_done_.wait(lock, [this] { return slots_.front()->state == Slot::State::done; });
        settle_front(lock);
    }
    slots_.push_back(std::move(slot));
    lock.unlock();
    wake_worker_.notify_one();
}

void WorkerQueueCore::settle_ready() {
    std::unique_lock lock(mutex_);
    throw_if_failed();
    while (!slots_.empty() && slots_.front()->state == Slot::State::done) settle_front(lock);
}

bool WorkerQueueCore::settle_next() {
    std::unique_lock lock(mutex_);
    throw_if_failed();
    if (slots_.empty()) return false;
    job_done_.wait(lock, [this] { return slots_.front()->state == Slot::State::done; });
    settle_front(lock);
    return true;
}

void WorkerQueueCore::finish() {
    while (settle_next()) {
    }
}

std::size_t WorkerQueueCore::unsettled() const {
    const std::lock_guard lock(mutex_);
    return slots_.size();
}

} // namespace retrace::frontends
