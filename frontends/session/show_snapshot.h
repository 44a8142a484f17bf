// A snapshot of a running show, as the seeker keeps them: the virtual PC (pc/snapshot.h), the
// Show's state (save_show), the sound stream's mark, and where on the script it was taken.
// It is taken between two frames, or as a step of the script begins, and put back either on
// the machine that took it or on another machine alike (the scout's, frontends/session/
// scout.h): there every address the show keeps (its buffers, the music's state in the
// machine's memory and the module it plays, the interrupt vectors' contexts) is moved onto
// the same byte of the other machine, so that the show goes on there as it would have here.
#pragma once

#include <cstdint>

#include "frontends/session/platform.h"
#include "pc/snapshot.h"
#include "runner/show.h"

#ifndef RETRACE_SEEKER_NO_AUDIO_OUT
#include "frontends/sound/audio_out.h"
#else
namespace retrace::frontends {
class AudioOut;
}
#endif

namespace retrace::frontends {

struct ShowSnapshot {
    int step = -1; // the step of the script that begins there; -1 between two frames
    pc::MachineSnapshot machine;
    SavedShow show;
    const Show* show_at = nullptr; // the Show it was taken of
    bool has_audio = false;
#ifndef RETRACE_SEEKER_NO_AUDIO_OUT
    AudioOut::Mark audio;
#endif
    uint64_t retrace() const {
        return machine.retraces_done;
    }
};

// Takes the snapshot of `s` (the stream `audio` marked where it stands, null: none), sharing
// the pages of `previous` (taken on the same machine, or null) that did not change.
ShowSnapshot take_show_snapshot(Show& s, AudioOut* audio, const ShowSnapshot* previous, int step);
// Whether the snapshot can be put back onto the machine of `s`: it took it, or it is alike
// (its program blocks of the snapshot's sizes).
bool fits(const ShowSnapshot& snapshot, const Show& s);
// Puts the snapshot back: the machine, the Show and the stream (when both have one). Throws
// std::logic_error for a snapshot that does not fit.
void restore_show_snapshot(Show& s, AudioOut* audio, const ShowSnapshot& snapshot);

// Between two frames a snapshot falls at the first frame boundary of the run at or after each
// 2 s of show time since the run's first step (the first boundary of each slot of 2 s), so
// that wherever a run has come from, it takes its snapshots at the same retraces as a run
// from the start, and a seek never runs on for more than 2 s and a frame.
inline constexpr uint32_t snapshot_spacing_seconds = 2;
class SnapshotGrid {
  public:
    // The run's first step at retrace `origin`, retraces at `retrace_hz`.
    void begin(uint64_t origin, uint32_t retrace_hz);
    bool begun() const { return spacing_ != 0; }
    // The run stands at a frame boundary at retrace `at`, its script at `stage`: whether a
    // snapshot is due there (never where a step begins: the step's own snapshot is there).
    bool due(uint64_t at, StepStage stage);
    // The run goes on from a snapshot at retrace `at`.
    void resume_at(uint64_t at) { previous_ = at; }

  private:
    uint64_t slot(uint64_t at) const { return at < origin_ ? 0 : (at - origin_) / spacing_; }
    uint64_t origin_ = 0, spacing_ = 0, previous_ = 0;
};

} // namespace retrace::frontends
