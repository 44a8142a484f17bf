// --log-frames: one CSV line per presented frame, telling where the show is. The log only
// watches: it reads what the show publishes in s.observe and the scene clocks of s.anim, from
// the show's presents (a watcher on s.observe.presents), and never touches the machine.
#pragma once

#include <string>

#include "frontends/files/output_file.h"
#include "runner/show.h"

namespace retrace::observers {

// Columns: frame, scene (S1..S13), scene_clock, fx_phase, ticks (run by the last pace),
// text (the poem line or greeting shown, as "poem N: words" or "greeting N: words"),
// music_clock (as the pacer read it; empty when no music plays).
class FrameLog {
  public:
    // Opens the output file; throws OutputError when it cannot be created.
    explicit FrameLog(std::string path);
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;
    ~FrameLog() = default; // without finish() the temporary file is removed

    // Registers the log on the presents of `s` (each run of --loop has a Show of its own):
    // from here it logs that Show's presents, no longer those of the Show it watched before.
    void watch(Show& s);
    // While held, presents are not logged (--from: until the asked scene has started).
    void hold(bool held) { held_ = held; }
    // Flushes, closes and gives the file its name; throws OutputError on a write error.
    void finish();

    // The shown text, described for the log (empty when it is no poem line or greeting).
    static std::string describe_text(const ShownText& text);

  private:
    void on_present(const Show& s);
    frontends::OutputFile file_;
    Watchers<Show&>::Registration watching_;
    bool held_ = false;
    bool failed_ = false;
    int errno_ = 0;
};

} // namespace retrace::observers
