// --log-frames: one CSV line per presented frame, telling where the show is.
#pragma once

#include <cstdio>
#include <string>

#include "frontends/output_file.h"
#include "runner/show.h"

namespace retrace::frontends {

// Columns: frame, scene (S1..S13), scene_clock, fx_phase, ticks (run by the last pace),
// text (the poem line or greeting shown, as "poem N: words" or "greeting N: words"),
// music_clock (empty when no music plays).
class FrameLog {
  public:
    // Opens the output file and hooks into the Show's presents; throws OutputError when the
    // file cannot be created.
    FrameLog(Show& s, std::string path);
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;
    ~FrameLog(); // without finish() the temporary file is removed
    // Flushes, closes and gives the file its name; throws OutputError on a write error.
    void finish();

    // The text at text_ptr, described for the log (empty when it is not a poem line or a
    // greeting).
    static std::string describe_text(const uint8_t* text_ptr);

  private:
    static void on_present(Show& s, void* context);
    Show& show_;
    OutputFile file_;
    bool failed_ = false;
    int errno_ = 0;
};

} // namespace retrace::frontends
