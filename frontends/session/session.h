// One session: the program's runs on one machine, as every platform drives them (headless,
// the window, the page: frontends/session/platform.h). The session owns, once for all three:
//   - the Show of each run (a fresh one each run of --loop), and where each run begins on the
//     machine's timeline: the origin its show time, its seek targets and its scene starts
//     count from;
//   - the start: --from a scene or a time runs on unseen, in virtual time and as fast as it
//     goes, until that moment has come, and the show is seen from there;
//   - the watchers the options ask for (--log-frames, --trace-music), registered on the
//     show's lists, and held while the show runs unseen;
//   - the stop: --seconds of show time from where the show is first seen, a stop signal, or
//     a request of the platform (Esc's way out: closing the window);
//   - --loop and --soundtrack (run_program);
//   - seeking, when asked for: the seeker's snapshots, a seek to a show time of this run, and
//     its landing.
// The session is the machine's retrace driver: while the show is seen it hands the retrace
// wait and busy time to the platform, while it runs unseen it moves virtual time itself.
//
// Use, on the show's thread: make the machine and the platform, then the session; run();
// after a run that ended well, finish() names the watchers' files. From inside the
// platform's calls: show(), show_seconds(), seek_to(), request_stop().
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "frontends/session/platform.h"
#include "frontends/session/program.h"
#include "frontends/session/run_options.h"
#include "pc/machine.h"
#include "runner/script/script.h"
#include "runner/show.h"

namespace retrace::observers {
class FrameLog;
class MusicTrace;
} // namespace retrace::observers

namespace retrace::frontends {

class Seeker;

enum class Seeking : uint8_t { off, on };

class Session final : private ScriptRunner {
  public:
    // Opens the watchers' files the options ask for (throws OutputError when one cannot be
    // created) and takes the machine's retrace wait. The machine and the platform outlive
    // the session; with Seeking::on the platform's sound stream (if any) must support marks
    // (AudioOut::Resampling::caller).
    Session(Host& machine, const RunOptions& options, Platform& platform, Seeking seeking);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() override;

    // Runs the program until it ends; returns its exit code (run_program).
    int run();
    // After a run that ended well: the watchers' files get their names (throws OutputError).
    void finish();

    // --- for the platform, on the show's thread --------------------------------------------
    Host& machine() const { return machine_; }
    // The Show of the run going on (null before the first).
    const Show* show() const { return show_.get(); }
    // False while --from runs on unseen or a seek runs on to its target.
    bool seen() const;
    // The machine's time since this run of the program began, in seconds.
    double show_seconds() const;
    // Where --seconds ends the session on the machine's timeline (0: it does not).
    uint64_t stop_clock() const { return stop_clock_; }
    // Whether a seek can be asked now: seeking on, the script begun (a snapshot to go back
    // to), the show seen.
    bool can_seek() const;
    // From inside the retrace wait (or busy time): goes to `show_seconds` of this run as a
    // run from its start has it there. Does not return; the show goes on from the landing.
    [[noreturn]] void seek_to(double show_seconds);
    // The same to the moment after retrace `retrace` of this run (counted from its start):
    // the next picture seen is that of retrace + 1.
    [[noreturn]] void seek_to_retrace(uint64_t retrace);
    // The same to the start of `scene` (1..13) of this run: where the run has not been yet,
    // it runs on unseen until the scene begins, as --from a scene does.
    [[noreturn]] void seek_to_scene(int scene);
    // The retraces of this run done when the picture on show was drawn: the picture is that
    // of the next retrace (the retrace wait the show stands in).
    uint64_t run_retraces() const;
    // Where `scene` (1..13) started in this run, in retraces of the run (its first picture is
    // that of the next one): exact where the seeker took its snapshot, else as the platform's
    // clock passed it (within a retrace); nothing for a scene not begun yet in this run.
    std::optional<uint64_t> scene_start_retrace(int scene) const;
    std::optional<double> scene_start_seconds(int scene) const;
    // The retraces of this run done at the show's last retrace wait, once a seek has run to
    // the end (else nothing), and whether the latest landing is there.
    std::optional<uint64_t> end_retrace() const;
    bool landed_at_the_end() const;
    // The show is to end as by Esc (closing the window): the key is held from now on, and
    // before the show has hooked the keyboard the run stops at once (throws StopRequested).
    void request_stop();
    // Lends the snapshots ahead of a build without threads (the page) up to about `budget`
    // of the show's thread, between two frames of the show seen (Seeker::run_ahead_for).
    void run_ahead_for(std::chrono::microseconds budget);
    // The seeker of the run going on (null without seeking), for reports and tests.
    const Seeker* seeker() const { return seeker_.get(); }

  private:
    struct Driver : pc::RetraceDriver {
        Session* session = nullptr;
        void wait_retrace(Host& machine) override;
        void pass_busy_time(Host& machine, uint64_t clock) override;
    };

    void begin_run() override;
    [[noreturn]] void run_script() override;
    Show& fresh_show();
    bool unseen() const;
    void before_retrace(Host& machine);
    void after_retrace(Host& machine);
    void step_begins(Show& s, int step);
    void become_seen(Host& machine, uint64_t clock);
    void landed();
    void hold_escape(Host& machine);

    Host& machine_;
    const RunOptions& options_;
    Platform& platform_;
    Seeking seeking_;
    std::unique_ptr<observers::FrameLog> frame_log_;
    std::unique_ptr<observers::MusicTrace> music_trace_;
    bool trace_attached_ = false;
    std::unique_ptr<Show> show_;
    std::unique_ptr<Seeker> seeker_;
    Watchers<Show&, int>::Registration step_watch_;
    Watchers<Host&>::Registration before_watch_;
    Watchers<Host&>::Registration after_watch_;
    Driver driver_;
    pc::RetraceDriver* previous_driver_ = nullptr;
    // This run's origin on the machine's timeline.
    uint64_t origin_clock_ = 0;
    uint64_t origin_retrace_ = 0;
    // The retraces done where each step began in this run (0: not begun).
    std::array<uint64_t, script_step_count> step_retrace_{};
    bool in_retrace_wait_ = false;
    bool seen_ = false;
    uint64_t previous_retrace_clock_ = 0;
    uint64_t run_clocks_ = 0; // --seconds in timer clocks (0: none)
    uint64_t stop_clock_ = 0;
    bool stop_requested_ = false;
};

} // namespace retrace::frontends
