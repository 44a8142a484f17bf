// Seeking a running show to any moment of its timeline, exactly and fast.
//
// The seeker runs the script one piece at a time (advance_script) and takes snapshots of the
// show between the pieces (frontends/session/show_snapshot.h: the virtual PC, the Show and
// the sound stream's mark): as each step of the script begins (the thirteen scenes and the
// two table buildings), and between two frames at the first frame boundary at or after each
// 2 s of the run (SnapshotGrid). A seek puts back the latest snapshot at or before the
// target and runs on unseen from there, in virtual time and as fast as it goes, to the
// target retrace; from there the platform sees the show again. Every picture, sample and
// state is then the one a run from the start has at that moment. A target beyond the
// snapshots taken so far runs on from the latest one (taking theirs on the way); one beyond
// the show's end ends it, as its finale does.
//
// Snapshots ahead of the viewer: where the platform's own clock moves the show (a person
// watching it in the window or the page), a second machine runs the show on from the run's
// first step, on a thread of its own (in the page: in the gaps between the frames it shows,
// run_ahead_for), and takes the same snapshots to the show's end (frontends/session/
// scout.h, RunOptions::snapshots_ahead); the seeker takes them over as it needs
// them, so that a first seek into a part of the show not yet seen costs what a repeated one
// does.
//
// Times: retrace n is the n-th retrace wait of the run (Host::retraces_done, the number
// --frames names its PNGs by). A seek to retrace n lands after retrace n has passed, with
// the platform not told of it: the next retrace the platform sees is n + 1, whose picture is
// the one shown over show time n / fps to (n + 1) / fps, and the sound it hands out from
// there is that of time n / fps on (a headless run writes from there on what a run from the
// start writes from frame n + 1 on). Show time T seconds names retrace floor(T x fps).
//
// The seeker is the session's (frontends/session/session.h), which drives it: it tells the
// seeker of each step of the script (step_begins) and of each retrace while a seek runs on
// (retrace_passed), moves the machine in virtual time while seeking() says so, and keeps
// what the platform sees away from the unseen part. seek_to_retrace, from inside the retrace
// wait on the show's thread, does not return: the show leaves the frame it was in, lands on
// the target and goes on; `on_landed` runs once it has landed (the machine at the target and
// the sound stream rebuilt), before the next frame. The watchers of the music's ticks (the
// music trace) see the ticks of the unseen part too.
//
// Snapshots belong to one virtual timeline a run. Its origin is the run's first step (each
// run of --loop has its own: begin_run drops the earlier run's snapshots); every other
// snapshot is taken where the timeline has run in virtual time from there (a headless run, or
// what --from or a seek ran unseen, or the scout), so that a seek lands on the state a
// headless run from that origin has there. A platform that moves time itself
// (PlatformTime::own_clock: a sound device, the page's clock) gets no snapshot of what it
// plays once it has: the window starts its sound device only once the script has begun
// (after step 0's snapshot), and the rest come from the scout and from the seeks that run
// over them. The sound device stays held (`hold_audio`) from the seek until its landing is
// complete: the machine and the Show put back, the show at the target between two pieces of
// its script, and on_landed run.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The sound stream the seeker marks and puts back (show_snapshot.h includes it). A build
// without it (the web page, whose sound path restarts at a landing instead) defines
// RETRACE_SEEKER_NO_AUDIO_OUT: there the seeker takes no AudioOut, only a null pointer, and
// its scout runs in the gaps its platform lends it instead of on a thread.
#include "frontends/session/platform.h"
#include "frontends/session/run_options.h"
#include "frontends/session/show_snapshot.h"
#include "runner/show.h"

namespace retrace::frontends {

// The retrace show time `seconds` names at `retrace_hz`: floor(seconds x rate), 0 for anything
// below 0. The seeker, --from and the scene list all turn times into retraces by this rule, so
// that a time names the same retrace everywhere.
uint64_t retrace_of_seconds(double seconds, uint32_t retrace_hz);

// Thrown by seek_to_retrace (and seek_to_step) through the show's frames, caught by
// Seeker::run_script.
struct SeekRequested {
    uint64_t retrace = 0;
    int step = -1; // a step of the script to land at the start of, instead of a retrace
};

class Scout;

class Seeker {
  public:
    // The seeker of `s`, marking and putting back `audio` (null: no sound stream), for a
    // platform whose time comes from `time`, with the snapshots ahead `ahead` asks for.
    Seeker(Show& s, AudioOut* audio, PlatformTime time,
           SnapshotsAhead ahead = SnapshotsAhead::with_own_clock);
    Seeker(const Seeker&) = delete;
    Seeker& operator=(const Seeker&) = delete;
    ~Seeker();

    // The retrace show time `seconds` names (floor(seconds x fps); 0 for anything below 0).
    uint64_t retrace_of_seconds(double seconds) const;
    [[noreturn]] void seek_to_retrace(uint64_t retrace);
    // To where step `step` of the script begins, found by running on to it where the run
    // has not passed it yet (as --from a scene finds it): the landing is that of a seek to
    // the retrace it began at.
    [[noreturn]] void seek_to_step(int step);
    // A new run: the snapshots of the run before are of another timeline.
    void begin_run();
    // The script, seeking whenever asked (the session runs it in place of run_script).
    [[noreturn]] void run_script();

    // --- the session's calls, as the show passes them --------------------------------------
    // A step of the script begins: its snapshot, the first time the run passes it in virtual
    // time; the landing of a seek that went back to it. `seen` no: --from runs on unseen.
    enum class Seen : uint8_t { no, yes };
    void step_begins(int step, Seen seen);
    // A retrace has passed while seeking (`wait` yes: the show's retrace wait, no: one its
    // busy time passed): the seek lands once its target has.
    enum class Wait : uint8_t { no, yes };
    void retrace_passed(Wait wait);
    // The platform has moved the machine's time itself (a wait of an own clock): the steps
    // it passes from here get their snapshots from the seeks that run over them.
    void platform_moves_time() { virtual_timeline_ = false; }

    // Lends the scout of a build without threads (the page) up to about `budget` of this
    // thread's time, between two frames of the show seen; nothing while a seek runs or with
    // a scout on its own thread.
    void run_ahead_for(std::chrono::microseconds budget);

    // True while a seek runs on unseen.
    bool seeking() const { return seeking_; }
    // Where the scenes started in this run, as far as the run has seen: the retrace whose
    // wait the scene's first frame was drawn before (its first picture is that of retrace
    // + 1; 0 for a scene not seen yet).
    uint64_t scene_start_retrace(int scene) const;
    // The show ended while a seek ran on unseen towards a later target: the seek went back
    // and landed on the show's last picture instead (the one its last retrace wait showed),
    // so that a seek past the end never ends the program. The end, once seen: the retraces
    // done at the last retrace wait of the show (0 until then).
    bool landed_at_the_end() const { return landed_at_the_end_; }
    uint64_t end_retrace() const { return end_retrace_; }
    // The snapshots the seeker holds (with those the scout has taken so far), and the memory
    // they hold, a page shared between snapshots counted once.
    size_t snapshot_count() const;
    size_t snapshot_bytes() const;
    // Where they were taken, in order.
    std::vector<uint64_t> snapshot_retraces() const;
    // The snapshots ahead are all taken (the scout has reached the show's end or stopped);
    // true without a scout.
    bool ahead_done() const;

    std::function<void()> on_landed;
    std::function<void(bool hold)> hold_audio;
    // Whether the platform sees the show (then it takes the sound stream up to date itself);
    // unset: it does.
    std::function<bool()> show_seen;

  private:
    void between_pieces();
    void take(int step, Seen seen);
    // The scout's snapshots taken since the last call, into the list.
    void adopt() const;
    void insert(std::shared_ptr<const ShowSnapshot> snapshot) const;
    bool has(uint64_t retrace, int step) const;
    // Puts back the latest snapshot at or before the request's retrace or step (the first one
    // for a target before it), where the script goes on; false when there is none yet.
    bool go_back(const SeekRequested& request);
    void land();
    void hold(bool on) const;

    Show& show_;
    Host& host_;
    [[maybe_unused]] AudioOut* audio_; // unused in a build without the sound stream
    PlatformTime time_;
    SnapshotsAhead ahead_;
    // In the order of their retraces; the scout's among them once taken over (adopt).
    mutable std::vector<std::shared_ptr<const ShowSnapshot>> snapshots_;
    mutable size_t adopted_ = 0;
    std::unique_ptr<Scout> scout_;
    SnapshotGrid grid_;
    bool seeking_ = false;
    bool virtual_timeline_ = true;
    // A seek put back a snapshot at or after its target: it lands between the next two
    // pieces of the script.
    bool land_pending_ = false;
    uint64_t target_ = 0;
    int target_step_ = -1;
    // While a seek runs on: the retraces done at the show's latest retrace wait.
    uint64_t last_wait_retrace_ = 0;
    uint64_t end_retrace_ = 0;
    bool landed_at_the_end_ = false;
};

} // namespace retrace::frontends
