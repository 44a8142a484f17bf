// A list of watchers that the owner calls in the order they registered: each watcher
// registers itself and is taken off again when its Registration ends, in any order, so that
// no watcher wraps another and none needs to know who else watches. The show calls its lists
// where it publishes a moment (a present, a step of the script, a music tick); the machine
// calls its own around every retrace.
//
// A watcher may register others or take itself or others off from inside a call: one that
// registers during a call is called from the next call on. A watcher may throw: the rest of
// that call is skipped, and the list stays as it is.
//
// Threads: a Watchers list lives on one thread (the show's). A SharedWatchers list may be
// called on one thread while watchers register or are taken off on another (the window's
// sound thread runs the music's ticks): a watcher taken off is never called again once
// reset() or the Registration's end has returned, even by a call that was under way then. Its
// lock is held through a call, so a watcher of it takes no lock that is held elsewhere while
// the list is called or changed.
//
// A Registration may outlive its list (the Show of a run that has ended): it then does
// nothing. Lists cannot be copied: a copy of a Show's state holds what it publishes, not who
// watches it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace retrace {

// The lock of a list that lives on one thread.
struct NoWatcherLock {
    void lock() {}
    void unlock() {}
};

template <typename Lock, typename... Args> class BasicWatchers {
    struct Entry {
        uint64_t id = 0;
        std::function<void(Args...)> call;
        bool removed = false;
    };
    struct Core {
        // Recursive where it is a lock: a watcher registers or takes watchers off from inside
        // a call.
        Lock mutex;
        std::vector<Entry> entries;
        std::vector<Entry> added; // during a call, until it ends
        uint64_t next_id = 1;
        int calls = 0; // calls under way on the thread that holds the mutex

        void tidy() {
            if (calls > 0) return;
            std::erase_if(entries, [](const Entry& e) { return e.removed; });
            for (Entry& e : added) entries.push_back(std::move(e));
            added.clear();
        }
    };

  public:
    class Registration {
      public:
        Registration() = default;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        Registration(Registration&& other) noexcept
            : core_(std::move(other.core_)), id_(std::exchange(other.id_, 0)) {}
        Registration& operator=(Registration&& other) noexcept {
            if (this != &other) {
                reset();
                core_ = std::move(other.core_);
                id_ = std::exchange(other.id_, 0);
            }
            return *this;
        }
        ~Registration() { reset(); }

        // Takes the watcher off its list (if the list is still there).
        void reset() {
            const std::shared_ptr<Core> core = core_.lock();
            core_.reset();
            if (!core || id_ == 0) return;
            std::lock_guard lock(core->mutex);
            for (auto* list : {&core->entries, &core->added})
                for (Entry& e : *list)
                    if (e.id == id_) e.removed = true;
            id_ = 0;
            core->tidy();
        }
        bool active() const { return id_ != 0 && !core_.expired(); }

      private:
        friend class BasicWatchers;
        Registration(const std::shared_ptr<Core>& core, uint64_t id) : core_(core), id_(id) {}
        std::weak_ptr<Core> core_;
        uint64_t id_ = 0;
    };

    BasicWatchers() = default;
    BasicWatchers(const BasicWatchers&) = delete;
    BasicWatchers& operator=(const BasicWatchers&) = delete;

    // Registers `call`; it is called until the Registration ends.
    [[nodiscard]] Registration add(std::function<void(Args...)> call) {
        std::lock_guard lock(core_->mutex);
        const uint64_t id = core_->next_id++;
        (core_->calls > 0 ? core_->added : core_->entries).push_back({id, std::move(call)});
        return Registration(core_, id);
    }

    // Calls every watcher registered, in the order they registered.
    void notify(Args... args) const {
        Core& core = *core_;
        std::lock_guard lock(core.mutex);
        struct Call {
            Core& core;
            explicit Call(Core& c) : core(c) { ++core.calls; }
            ~Call() {
                --core.calls;
                core.tidy();
            }
        } call(core);
        // By index: the entries stay where they are while a call is under way.
        for (size_t i = 0; i < core.entries.size(); ++i)
            if (!core.entries[i].removed) core.entries[i].call(args...);
    }

    bool empty() const {
        std::lock_guard lock(core_->mutex);
        for (const auto* list : {&core_->entries, &core_->added})
            for (const Entry& e : *list)
                if (!e.removed) return false;
        return true;
    }

  private:
    std::shared_ptr<Core> core_ = std::make_shared<Core>();
};

template <typename... Args> using Watchers = BasicWatchers<NoWatcherLock, Args...>;
template <typename... Args> using SharedWatchers = BasicWatchers<std::recursive_mutex, Args...>;

} // namespace retrace
