// The watcher lists (runner/watchers.h): called in the order of registration, whatever order
// the registrations end in; a list changed from inside its own call; a watcher that throws;
// a registration that outlives its list; and a watcher of a shared list taken off on one
// thread while another thread calls the list, never called once its reset has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runner/watchers.h"

namespace retrace {
namespace {

using List = Watchers<std::string&>;

TEST(Watchers, CalledInTheOrderTheyRegisteredTakenOffInAnyOrder) {
    List list;
    auto a = list.add([](std::string& out) { out += "a"; });
    auto b = list.add([](std::string& out) { out += "b"; });
    auto c = list.add([](std::string& out) { out += "c"; });
    std::string out;
    list.notify(out);
    EXPECT_EQ(out, "abc");
    b.reset();
    auto d = list.add([](std::string& s) { s += "d"; });
    out.clear();
    list.notify(out);
    EXPECT_EQ(out, "acd");
    a.reset();
    d.reset();
    c = List::Registration{}; // moved over: the watcher it held is taken off
    EXPECT_TRUE(list.empty());
    // A registration whose list is gone ends without touching it.
    auto list2 = std::make_unique<List>();
    auto orphan = list2->add([](std::string&) {});
    list2.reset();
    EXPECT_FALSE(orphan.active());
    orphan.reset();
}

TEST(Watchers, ChangedFromInsideACallAndThrownThrough) {
    List list;
    List::Registration self, later, added;
    self = list.add([&](std::string& out) {
        out += "s";
        self.reset();                                       // itself: not again
        later.reset();                                      // one after it: not in this call either
        added = list.add([](std::string& s) { s += "n"; }); // from the next call on
    });
    later = list.add([](std::string& out) { out += "l"; });
    auto last = list.add([](std::string& out) { out += "z"; });
    std::string out;
    list.notify(out);
    EXPECT_EQ(out, "sz");
    out.clear();
    list.notify(out);
    EXPECT_EQ(out, "zn");
    // A watcher that throws ends the call; the list stays as it was.
    auto thrower = list.add([](std::string&) { throw std::runtime_error("stop"); });
    auto after = list.add([](std::string& s) { s += "!"; });
    out.clear();
    EXPECT_THROW(list.notify(out), std::runtime_error);
    EXPECT_EQ(out, "zn");
    thrower.reset();
    out.clear();
    list.notify(out);
    EXPECT_EQ(out, "zn!");
}

// As the window's sound thread runs the music's ticks while the show's thread registers and
// takes off their watchers.
TEST(Watchers, TakenOffOnAnotherThreadNeverCalledAfterwards) {
    SharedWatchers<int> list;
    std::atomic<bool> done{false};
    std::thread caller([&] {
        while (!done) list.notify(1);
    });
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> calls{0};
        auto watching = list.add([&calls](int n) { calls += n; });
        while (calls == 0) std::this_thread::yield();
        watching.reset();
        const int after_reset = calls;
        for (int i = 0; i < 50; ++i) std::this_thread::yield();
        ASSERT_EQ(calls, after_reset) << "called after its reset returned, round " << round;
    }
    done = true;
    caller.join();
}

} // namespace
} // namespace retrace
