/*
 * Writes the player's state as CSV rows, one per channel, each time the player announces a tick.
 * attach() stores where to read the chip's voices and the channel-to-voice map, then registers the
 * callback. Errors met in a tick are kept for finish(), which unregisters before it closes the
 * file.
 */
#include "frontends/observers/music_trace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "music/music_state.h"

namespace retrace::observers {

MusicTrace::MusicTrace(std::string path) : file_(std::move(path)) {
    std::fputs(
        "tick,order,row,channel,note,instrument,frequency_control,card_volume,card_pan,voice_start,"
        "start_offset,retrigger,chip_volume\n",
        file_.stream());
}

void MusicTrace::attach(Show& s, const pc::Machine& machine) {
    machine_ = &machine;
    // Points into the Show, so the Show must outlive the ticks being traced.
    observe_ = &s.observe;
    watching_ = s.observe.music_ticks.add([this](const MusicState& music) { on_tick(music); });
}

void MusicTrace::on_tick(const MusicState& music) {
    std::FILE* out = file_.stream();
    if (out == nullptr || failed_) return;
    const PlayerState& p = music.player;
    // The count comes from the module's header; the limit keeps the loop inside the per-channel
    // arrays.
    const uint32_t channels =
        std::min<uint32_t>(header_u32(p, module_field::channel_count), max_channels);
    for (uint32_t c = 0; c < channels; ++c) {
        const ChannelState& ch = music.channels[c];
        char note[8] = "";
        char instrument[8] = "";
        // Without a new entry on this tick both columns stay empty, and so does a note or
        // instrument of 0.
        if (music.event_read[c]) {
            if (music.cell_read[c].note)
                std::snprintf(note, sizeof note, "%u", music.cell_read[c].note);
            if (music.cell_read[c].instrument)
                std::snprintf(instrument, sizeof instrument, "%u", music.cell_read[c].instrument);
        }
        // The channel number is not the voice number: the show's map gives the voice to read.
        const unsigned chip_volume =
            machine_ ? machine_->gf1.voices[observe_->channel_voice[c]].volume : 0;
        if (std::fprintf(out, "%llu,%u,%u,%u,%s,%s,%u,%u,%u,%u,%d,%d,%u\n",
                         static_cast<unsigned long long>(music.tick_number), p.order_position,
                         p.row, c, note, instrument, ch.frequency_control, ch.card_volume,
                         ch.card_pan, ch.voice_start, ch.start_offset, ch.retrigger ? 1 : 0,
                         chip_volume) < 0) {
            failed_ = true; // reported by finish(), outside the interrupt
            errno_ = errno;
        }
    }
}

void MusicTrace::finish() {
    watching_.reset(); // no tick writes once the file is named
    if (failed_) file_.fail(std::strerror(errno_));
    file_.commit();
}

} // namespace retrace::observers
