// The worker queue behind the resampler's channels, the --frames pictures and the video pipes:
// jobs settled in the order pushed whatever thread finished first, a full queue holding the
// caller back, a job's exception reaching the caller (the first pushed that failed), and a
// queue destroyed with jobs in it ending at once without running them or losing one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "frontends/files/worker_queue.h"

namespace retrace::frontends {
namespace {

using namespace std::chrono_literals;

// A door the jobs wait at until the test opens it.
class Gate {
  public:
    void open() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Runs `body` and fails the whole program if it has not returned within a bound: a queue that
// hangs must not hang the suite with it.
template <typename Body> void ends_in_time(const char* what, Body body) {
    std::packaged_task<void()> task(body);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(20s) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not end within 20 s\n", what);
        std::_Exit(1);
    }
    runner.join();
    done.get();
}

struct Numbered {
    int number = 0;
};

TEST(WorkerQueue, JobsAreSettledInTheOrderPushedWhicheverFinishesFirst) {
    for (unsigned threads : {1u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        constexpr int jobs = 200;
        // With several threads job 0 is held until job 2 is done, and the others take
        // uneven times: they finish out of order.
        Gate two_done;
        std::mutex order_mutex;
        std::vector<int> started;
        std::vector<int> finished;
        std::vector<int> settled;
        WorkerQueue<Numbered> queue(
            threads, 5,
            [&](Numbered& job) {
                {
                    const std::lock_guard lock(order_mutex);
                    started.push_back(job.number);
                }
                if (job.number == 0 && threads > 1) two_done.pass();
                std::this_thread::sleep_for(std::chrono::microseconds(job.number % 7 * 50));
                if (job.number == 2) two_done.open();
                const std::lock_guard lock(order_mutex);
                finished.push_back(job.number);
            },
            [&](Numbered&& job) { settled.push_back(job.number); });
        for (int n = 0; n < jobs; ++n) queue.push(Numbered{n});
        queue.finish();
        EXPECT_EQ(queue.unsettled(), 0u);
        std::vector<int> in_order(jobs);
        for (int n = 0; n < jobs; ++n) in_order[static_cast<size_t>(n)] = n;
        EXPECT_EQ(settled, in_order);
        if (threads == 1) {
            // One after the other, in order: a job may carry on from the one before.
            EXPECT_EQ(started, in_order);
            EXPECT_EQ(finished, in_order);
        } else {
            EXPECT_NE(finished, in_order);
        }
    }
}

TEST(WorkerQueue, AFullQueueHoldsTheCallerBackUntilTheOldestIsDone) {
    // Capacity 2: the first job is held at the gate, the second waits behind it; a third push
    // must wait for the first to be done, and settles it before it returns.
    Gate gate;
    std::vector<int> settled;
    WorkerQueue<Numbered> queue(
        1, 2,
        [&](Numbered& job) {
            if (job.number == 0) gate.pass();
        },
        [&](Numbered&& job) { settled.push_back(job.number); });
    queue.push(Numbered{0});
    queue.push(Numbered{1});
    std::atomic<bool> pushed{false};
    std::thread caller([&] {
        queue.push(Numbered{2});
        pushed = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(pushed) << "the third push did not wait";
    EXPECT_EQ(queue.unsettled(), 2u);
    gate.open();
    caller.join();
    EXPECT_TRUE(pushed);
    ASSERT_FALSE(settled.empty());
    EXPECT_EQ(settled.front(), 0);
    queue.finish();
    EXPECT_EQ(settled, (std::vector<int>{0, 1, 2}));
}

TEST(WorkerQueue, AJobsExceptionReachesTheCallerAndEndsTheWork) {
    // Job 5 fails; with several threads job 6 fails first, yet job 5's is the one reported.
    enum class Where { next_push, finish, settle_next };
    struct Case {
        const char* name;
        unsigned threads;
        Where where;
        bool later_fails_first;
    };
    const Case cases[] = {
        {"at the next push", 1, Where::next_push, false},
        {"at finish", 1, Where::finish, false},
        {"at settle_next", 1, Where::settle_next, false},
        {"the first pushed, not the first failed", 4, Where::finish, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gate six_failed;
        Gate all_pushed; // so that no push before the last settles a job
        std::atomic<int> ran{0};
        std::vector<int> settled;
        WorkerQueue<Numbered> queue(
            c.threads, 8,
            [&](Numbered& job) {
                ++ran;
                if (job.number == 0) all_pushed.pass();
                if (job.number == 5) {
                    if (c.later_fails_first) six_failed.pass();
                    throw std::runtime_error("job 5 failed");
                }
                if (job.number == 6 && c.later_fails_first) {
                    six_failed.open();
                    throw std::runtime_error("job 6 failed");
                }
            },
            [&](Numbered&& job) { settled.push_back(job.number); });
        const int pushed = c.where == Where::next_push ? 6 : 7;
        for (int n = 0; n < pushed; ++n) queue.push(Numbered{n});
        all_pushed.open();
        std::string message;
        try {
            switch (c.where) {
            case Where::next_push:
                // The push after the failure is done: the first to see it.
                while (ran < 6) std::this_thread::sleep_for(1ms);
                std::this_thread::sleep_for(10ms);
                queue.push(Numbered{6});
                break;
            case Where::finish:
                queue.finish();
                break;
            case Where::settle_next:
                while (queue.settle_next()) {
                }
                break;
            }
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        EXPECT_EQ(message, "job 5 failed");
        EXPECT_EQ(settled, (std::vector<int>{0, 1, 2, 3, 4}));
        // The queue is spent: every later call says so again, and pushes nothing.
        EXPECT_THROW(queue.push(Numbered{100}), std::runtime_error);
        EXPECT_THROW(queue.finish(), std::runtime_error);
        EXPECT_EQ(settled.size(), 5u);
        if (c.threads == 1) {
            EXPECT_EQ(ran, 6) << "a job was begun after the failure";
        }
    }
}

// A job that counts its living copies: every one made is gone with the queue.
struct Counted {
    Counted(std::shared_ptr<std::atomic<int>> alive_count, int job_number)
        : alive(std::move(alive_count)), number(job_number) {
        ++*alive;
    }
    Counted(Counted&& other) noexcept : alive(other.alive), number(other.number) { ++*alive; }
    Counted& operator=(Counted&&) = delete;
    ~Counted() { --*alive; }
    std::shared_ptr<std::atomic<int>> alive;
    int number = 0;
};

TEST(WorkerQueue, DestroyedWithJobsInItEndsAtOnceAndKeepsNone) {
    // The jobs wait at a gate while they are pushed (so that no push settles one), opened
    // before the queue goes or while it goes.
    enum class Opened { before, while_destroyed };
    struct Case {
        const char* name;
        unsigned threads;
        int jobs;
        Opened opened;
        int failing; // the job that throws (-1: none)
        int begun;   // jobs begun before the queue goes, whatever the threads' timing
    };
    const Case cases[] = {
        {"idle", 2, 0, Opened::before, -1, 0},
        {"one thread: a job running, the rest queued", 1, 8, Opened::while_destroyed, -1, 1},
        {"every thread running, more queued", 4, 16, Opened::while_destroyed, -1, 4},
        {"all done, none settled", 3, 6, Opened::before, -1, 6},
        {"jobs queued behind a failure", 1, 8, Opened::before, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto alive = std::make_shared<std::atomic<int>>(0);
        std::atomic<int> begun{0};
        std::atomic<int> ended{0};
        std::atomic<int> finished{0};
        Gate gate;
        std::optional<WorkerQueue<Counted>> queue;
        queue.emplace(
            c.threads, 64,
            [&](Counted& job) {
                ++begun;
                gate.pass();
                ++ended;
                if (job.number == c.failing) throw std::runtime_error("failed");
                ++finished;
            },
            [](Counted&&) { ADD_FAILURE() << "settled without being asked"; });
        for (int n = 0; n < c.jobs; ++n) queue->push(Counted(alive, n));
        std::thread opener;
        if (c.opened == Opened::before) {
            gate.open();
            while (ended < c.begun) std::this_thread::sleep_for(1ms);
        } else {
            while (begun < c.begun) std::this_thread::sleep_for(1ms);
            opener = std::thread([&] {
                std::this_thread::sleep_for(50ms);
                gate.open();
            });
        }
        // Time for a thread to begin what it should not.
        std::this_thread::sleep_for(20ms);
        ends_in_time("the queue's destruction", [&] { queue.reset(); });
        if (opener.joinable()) opener.join();
        EXPECT_EQ(begun, c.begun) << "a job begun that should have been dropped";
        // A job running when the queue went was finished, not cut off.
        EXPECT_EQ(ended, begun);
        EXPECT_EQ(finished, c.begun - (c.failing >= 0 ? 1 : 0));
        EXPECT_EQ(*alive, 0) << "jobs kept after the queue";
    }
}

} // namespace
} // namespace retrace::frontends
