// The music trace: one CSV line per player tick and channel, written from the player's tick
// hook (inside the timer interrupt). Columns:
//   tick,order,row,channel,note,instrument,frequency_control,card_volume,card_pan,
//   voice_start,start_offset,retrigger,chip_volume
// note and instrument are those of the entry read for the channel on this tick (empty when
// none); chip_volume is the voice's current volume on the chip when the tick ends. Written
// as an OutputFile, named by finish(); failures throw OutputError naming the file.
#pragma once

#include <cstdio>
#include <string>

#include "frontends/output_file.h"
#include "pc/machine.h"
#include "runner/show.h"

namespace retrace::frontends {

class MusicTrace {
  public:
    explicit MusicTrace(std::string path);
    MusicTrace(const MusicTrace&) = delete;
    MusicTrace& operator=(const MusicTrace&) = delete;
    ~MusicTrace() = default; // without finish() the temporary file is removed

    // Hooks the trace into the player. Call after music_setup, before time moves on (for
    // example from the first retrace wait). False when no music plays.
    bool attach(Show& s, pc::Machine& machine);
    void finish();

  private:
    static void on_tick(const MusicState& music, void* context);
    OutputFile file_;
    pc::Machine* machine_ = nullptr;
    bool failed_ = false;
    int errno_ = 0;
};

} // namespace retrace::frontends
