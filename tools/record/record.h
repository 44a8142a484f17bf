// The show's frozen record: for a few configurations of the machine, an entry at the first
// frame each scene shows, at every two seconds of show time and at the end, with a digest of
// the picture on screen (what that retrace's PNG frame gets), a digest of the pictures of
// every retrace since the entry before (so that no frame between two entries goes unseen), a
// digest of the sound since the entry before (what the WAV file gets) and the frame log's
// line of the last presented frame.
// tests/record/show_record.csv holds the record of the show as it is meant to be; the record
// test compares a run against it, and `show_record` writes it again after a meant change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace retrace::record {

struct Configuration {
    const char* name;    // as the table names it
    const char* options; // the command line's words after `--headless`
};

inline constexpr Configuration configurations[] = {
    {"default", ""},
    {"fps50", "--fps 50"},
    {"keystroke_waiting", "--keystroke-waiting"},
    {"silent", "--silent"},
    {"banked640", "--video-card banked640"},
    {"486dx2_66", "--machine 486dx2-66"},
};

// The seconds of show time between two regular entries.
inline constexpr uint32_t entry_every_seconds = 2;

struct Entry {
    std::string configuration;
    uint64_t retrace = 0; // the number a PNG frame of this retrace is named after
    std::string time;     // seconds of show time, three decimals
    std::string mark;     // "S1".."S13": that scene's first frame on screen; "time"; "end"
    std::string picture;  // 64-bit FNV-1a of the 320x240 RGB565 picture, hex
    // The pictures of the retraces after the entry before, up to this one's, in order: 64-bit
    // FNV-1a over words of four pixels, hex.
    std::string pictures;
    std::string sound; // 64-bit FNV-1a of the 48 kHz 16-bit stereo samples, hex
    uint64_t sound_frames = 0;
    std::string log; // the frame log's line (frame,...,music_clock); empty before a present
};

inline constexpr const char* record_header =
    "configuration,retrace,time_s,mark,picture,pictures,sound,sound_frames,"
    "presented,scene,scene_clock,fx_phase,ticks,text,music_clock";

// Runs the show headless in the configuration and returns its entries. With pictures_dir
// set it also writes each entry's picture there as a PNG, for a person to look at. Throws
// std::runtime_error when the run cannot be made or does not end with exit code 0.
std::vector<Entry> record_run(const Configuration& configuration,
                              const std::string& pictures_dir = {});

std::string format_entry(const Entry& entry);
// Reads a record file (the header, then one line per entry); throws std::runtime_error
// naming the file and line when it is not one.
std::vector<Entry> read_record(const std::string& path);
// The entries of one configuration, in order.
std::vector<Entry> entries_of(const std::vector<Entry>& record, const std::string& configuration);

// Empty when the run matches the record; otherwise names the first entry that differs: its
// time, configuration and mark, and which of picture, pictures (with the retraces they
// cover), sound and log differ, or where one of the two ends before the other.
std::string first_difference(const std::vector<Entry>& recorded, const std::vector<Entry>& run);

} // namespace retrace::record
