/*
 * Rows of CSV collect in a temporary file that the constructor opens, and finish() moves it to the
 * asked path. attach() gives the player a static callback with this object as its context, so the
 * object must stay alive and in place while ticks can still arrive. A failed write inside the
 * callback only sets a flag, which finish() turns into an exception.
 */
#include "frontends/music_trace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "frontends/output_file.h"
#include "music/music_state.h"

namespace retrace::frontends {

MusicTrace::MusicTrace(std::string path) : path_(std::move(path)), temporary_(staging_path(path_, ".partial")) {
    file_ = std::fopen(temporary_.c_str(), "w");
    if (file_ == nullptr)
        throw std::runtime_error("cannot create music trace " + temporary_ + ": " + std::strerror(errno));
    std::fputs("tick,order,row,channel,note,instrument,frequency_control,card_volume,card_pan,voice_start,"
               "start_offset,retrigger,chip_volume\n",
               file_);
}

// file_ is null once finish() or fail() has dealt with the file, so only an abandoned trace is
// discarded here.
MusicTrace::~MusicTrace() {
    if (file_ != nullptr) {
        std::fclose(file_);
        discard_staging(temporary_, path_);
    }
}

bool MusicTrace::attach(Show& s, pc::Machine& machine) {
    machine_ = &machine;
    return set_music_tick_hook(s, &MusicTrace::on_tick, this);
}

void MusicTrace::on_tick(const MusicState& music, void* context) {
    auto& trace = *static_cast<MusicTrace*>(context);
    if (trace.file_ == nullptr || trace.failed_) return;
    const PlayerState& p = music.player;
    // The count comes from the module's header, so it is capped before it indexes the per-channel
    // arrays.
    const uint32_t channels = std::min<uint32_t>(header_u32(p, module_field::channel_count), max_channels);
    for (uint32_t c = 0; c < channels; ++c) {
        const ChannelState& ch = music.channels[c];
        char note[8] = "";
        char instrument[8] = "";
        // Both texts stay empty when no entry was read or its value is zero, which leaves the
        // column blank (",,") instead of showing 0.
        if (music.event_read[c]) {
            if (music.cell_read[c].note) std::snprintf(note, sizeof note, "%u", music.cell_read[c].note);
            if (music.cell_read[c].instrument)
                std::snprintf(instrument, sizeof instrument, "%u", music.cell_read[c].instrument);
        }
        const unsigned chip_volume = trace.machine_ ? trace.machine_->gf1.voices[c].volume : 0;
        if (std::fprintf(trace.file_, "%llu,%u,%u,%u,%s,%s,%u,%u,%u,%u,%d,%d,%u\n",
                         static_cast<unsigned long long>(music.tick_number), p.order_position, p.row, c, note,
                         instrument, ch.frequency_control, ch.card_volume, ch.card_pan, ch.voice_start,
                         ch.start_offset, ch.retrigger ? 1 : 0, chip_volume) < 0)
            trace.failed_ = true; // reported by finish(), outside the interrupt
    }
}

void MusicTrace::fail(const char* what) {
    // The reason is taken first because closing and discarding may change errno.
    const std::string reason = std::strerror(errno);
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    discard_staging(temporary_, path_);
    throw std::runtime_error(std::string("cannot ") + what + " music trace " + path_ + ": " + reason);
}

void MusicTrace::finish() {
    if (file_ == nullptr) throw std::runtime_error("music trace " + path_ + " is already closed");
    if (failed_ || std::fflush(file_) != 0) fail("write");
    if (std::fclose(file_) != 0) {
        // A stream is gone even when fclose fails, so the pointer is cleared to keep fail() from
        // closing it twice.
        file_ = nullptr;
        fail("close");
    }
    file_ = nullptr;
    if (!commit_staging(temporary_, path_)) {
        const std::string reason = std::strerror(errno);
        discard_staging(temporary_, path_);
        throw std::runtime_error("cannot rename " + temporary_ + " to " + path_ + ": " + reason);
    }
}

} // namespace retrace::frontends
