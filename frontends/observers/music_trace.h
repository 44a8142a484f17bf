// The music trace: one CSV line per player tick and channel, written by a watcher of the
// player's ticks (s.observe.music_ticks, inside the timer interrupt). Columns:
//   tick,order,row,channel,note,instrument,frequency_control,card_volume,card_pan,
//   voice_start,start_offset,retrigger,chip_volume
// note and instrument are those of the entry read for the channel on this tick (empty when
// none); chip_volume is the current volume, when the tick ends, of the chip's voice that the
// show says plays the channel (s.observe.channel_voice). The trace only watches: the player's
// state as its tick hands it over, the voice's volume read from the chip's state as it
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

    // Registers the trace on the player's ticks of `s` (from there on: the session attaches
    // it at the first retrace wait). The trace follows that Show's player only (the first run
    // of --loop), while that Show lasts.
    void attach(Show& s, const pc::Machine& machine);
    void finish();

  private:
    void on_tick(const MusicState& music);
    frontends::OutputFile file_;
    SharedWatchers<const MusicState&>::Registration watching_;
    const pc::Machine* machine_ = nullptr;
    const Observation* observe_ = nullptr;
    bool failed_ = false;
    int errno_ = 0;
};

} // namespace retrace::observers
