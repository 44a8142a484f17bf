// The music trace: one CSV line per player tick and channel, written from the player's tick
// hook (inside the timer interrupt). Columns:
//   tick,order,row,channel,note,instrument,frequency_control,card_volume,card_pan,
//   voice_start,start_offset,retrigger,chip_volume
// note and instrument are those of the entry read for the channel on this tick (empty when
// none); chip_volume is the current volume, when the tick ends, of the chip's voice that the
// show says plays the channel (s.observe.channel_voice). The trace only watches: the player's
// state as the tick hook hands it over, the voice's volume read from the chip's state as it
// stands (no port is read). Written as an OutputFile, named by finish(); failures throw
// OutputError naming the file.
#pragma once

#include <cstdio>
#include <string>

#include "frontends/files/output_file.h"
#include "pc/machine.h"
#include "runner/show.h"

namespace retrace::observers {

class MusicTrace {
  public:
    explicit MusicTrace(std::string path);
    MusicTrace(const MusicTrace&) = delete;
    MusicTrace& operator=(const MusicTrace&) = delete;
    ~MusicTrace() = default; // without finish() the temporary file is removed

    // Hooks the trace into the player of `s`. Call after music_setup, before time moves on
    // (for example from the first retrace wait). False when no music plays. The trace follows
    // that Show's player only (the first run of --loop).
    bool attach(Show& s, const pc::Machine& machine);
    void finish();

  private:
    static void on_tick(const MusicState& music, void* context);
    frontends::OutputFile file_;
    const pc::Machine* machine_ = nullptr;
    const Observation* observe_ = nullptr;
    bool failed_ = false;
    int errno_ = 0;
};

} // namespace retrace::observers
