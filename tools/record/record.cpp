#include "tools/record/record.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/options.h"
#include "frontends/files/png_writer.h"
#include "frontends/headless/headless.h"
#include "runner/runner.h"

namespace retrace::record {

namespace {

// 64-bit FNV-1a over bytes, 16-bit values low byte first, so a digest is the same on
// every host.
struct Digest {
    uint64_t value = 14695981039346656037ull;
    static constexpr uint64_t prime = 1099511628211ull;
    void add(const uint16_t* values, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            value = (value ^ (values[i] & 0xFFu)) * prime;
            value = (value ^ (values[i] >> 8)) * prime;
        }
    }
    // The same over 64-bit words of four values (the first in the low bits; count a multiple
    // of four): a quarter of the steps, for the pictures of every retrace. Each step maps the
    // running value one to one, so a change to one word (a pixel of one retrace) always
    // changes the digest.
    void add_words(const uint16_t* values, size_t count) {
        for (size_t i = 0; i + 4 <= count; i += 4) {
            const uint64_t word = uint64_t{values[i]} | uint64_t{values[i + 1]} << 16 |
                                  uint64_t{values[i + 2]} << 32 | uint64_t{values[i + 3]} << 48;
            value = (value ^ word) * prime;
        }
    }
    std::string hex() const {
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
        return text;
    }
};

// Cuts the clock down to whole milliseconds, multiplying before dividing so the fraction survives.
// 2005 ms gives "2.005"; without the zero padding it would read "2.5".
std::string seconds_text(uint64_t clock) {
    const uint64_t ms = clock * 1000 / pc::timer_clock_hz;
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(ms / 1000),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

// Watches a headless run and makes its entries; the log column is filled in from the frame
// log's file after the run, by the presents counted at each entry.
class Recorder : public frontends::HeadlessSink {
  public:
    Recorder(std::string configuration, std::string pictures_dir)
        : configuration_(std::move(configuration)), pictures_dir_(std::move(pictures_dir)) {}

    bool wants_pictures() const override { return true; }
    bool wants_sound() const override { return true; }

    void retrace(const frontends::HeadlessRetrace& r) override {
        const Show& s = r.show;
        const uint64_t frame = r.frame;
        const uint64_t clock = r.clock;
        const Pixel* picture = r.picture;
        take_sound(r.samples, r.sample_frames);
        if (picture) pictures_.add_words(picture, page_pixels);
        last_frame_ = frame;
        last_picture_ = picture;
        // A scene's entry is the first retrace that shows a frame it presented: the scene has
        // begun at a retrace before, and a present has come since. A scene that presents once
        // and ends before the next retrace (a waiting key shortens some) has its entry at the
        // retrace that notices the next scene, which still shows that present.
        const int scene = s.observe.scene_number;
        const uint64_t presented = s.observe.frames_presented;
        std::string mark;
        const auto take_pending = [&] {
            if (pending_scene_ < 1 || pending_scene_ > 13 || presented <= presents_when_seen_)
                return;
            mark = scene_names[pending_scene_];
            pending_scene_ = 0;
        };
        if (scene != seen_scene_) {
            take_pending();
            seen_scene_ = scene;
            pending_scene_ = scene;
            presents_when_seen_ = presented;
        }
        if (mark.empty()) take_pending();
        if (clock >= next_regular_clock_) {
            if (mark.empty()) mark = "time";
            while (next_regular_clock_ <= clock) next_regular_clock_ += regular_period_clocks;
        }
        if (!mark.empty()) add(frame, clock, mark, picture, presented);
    }

    void end(const Show& s, uint64_t clock, const int16_t* samples, size_t sample_frames) override {
        take_sound(samples, sample_frames);
        // The final clock goes with the number and picture of the last retrace, as no new one
        // comes with this call.
        add(last_frame_, clock, "end", last_picture_, s.observe.frames_presented);
    }

    // Fills each entry's log column from the frame log: line n is the n-th present.
    std::vector<Entry> entries_with_log(const std::string& log_path) {
        std::ifstream in(log_path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        for (size_t i = 0; i < entries_.size(); ++i) {
            const uint64_t presented = presented_[i];
            if (presented == 0) continue;
            if (presented >= lines.size() ||
                lines[presented].rfind(std::to_string(presented) + ",", 0) != 0)
                throw std::runtime_error("frame log " + log_path + " has no line for present " +
                                         std::to_string(presented));
            entries_[i].log = lines[presented];
        }
        return std::move(entries_);
    }

  private:
    static constexpr uint64_t regular_period_clocks =
        uint64_t{entry_every_seconds} * pc::timer_clock_hz;

    void take_sound(const int16_t* samples, size_t sample_frames) {
        if (sample_frames == 0) return;
        // A sample frame is a left and right pair, so 480 frames are 960 values. Viewing them as
        // unsigned keeps their bits and lets the digest shift out the high byte without a sign.
        sound_.add(reinterpret_cast<const uint16_t*>(samples), 2 * sample_frames);
        sound_frames_ += sample_frames;
    }

    void add(uint64_t frame, uint64_t clock, const std::string& mark, const Pixel* picture,
             uint64_t presented) {
        Entry e;
        e.configuration = configuration_;
        e.retrace = frame;
        e.time = seconds_text(clock);
        e.mark = mark;
        Digest p;
        if (picture) p.add(picture, page_pixels);
        e.picture = p.hex();
        e.pictures = pictures_.hex();
        e.sound = sound_.hex();
        e.sound_frames = sound_frames_;
        entries_.push_back(e);
        presented_.push_back(presented);
        pictures_ = {};
        sound_ = {};
        sound_frames_ = 0;
        if (!pictures_dir_.empty() && picture) {
            const std::string path = (std::filesystem::path(pictures_dir_) /
                                      (configuration_ + "_" + e.time + "_" + mark + ".png"))
                                         .string();
            std::string error;
            if (!frontends::write_png(path, picture, page_width, page_height, page_width, error))
                throw std::runtime_error(error);
        }
    }

    std::string configuration_;
    std::string pictures_dir_;
    std::vector<Entry> entries_;
    std::vector<uint64_t> presented_;
    Digest pictures_;
    Digest sound_;
    uint64_t sound_frames_ = 0;
    // The first regular entry is due after one whole period, not at clock 0.
    uint64_t next_regular_clock_ = regular_period_clocks;
    // Scene 0 is outside the marked range of 1 to 13, so it stands for no scene yet.
    int seen_scene_ = 0;
    int pending_scene_ = 0;
    uint64_t presents_when_seen_ = 0;
    uint64_t last_frame_ = 0;
    const Pixel* last_picture_ = nullptr;
};

// The configuration's command line, parsed as the program parses it.
frontends::RunOptions options_of(const Configuration& configuration) {
    // The first word fills the place of the program's name, as in a real argv.
    std::vector<std::string> words = {"retrace", "--headless"};
    std::istringstream in(configuration.options);
    for (std::string word; in >> word;) words.push_back(word);
    std::vector<char*> argv;
    // The pointers go into the strings of words, so they are taken only when the list is complete;
    // growing it later could move the strings. "--fps 50" gives four arguments in all.
    for (std::string& word : words) argv.push_back(word.data());
    app::CommandLine command_line;
    int exit_code = 0;
    if (!app::parse_command_line(static_cast<int>(argv.size()), argv.data(), command_line,
                                 exit_code))
        throw std::runtime_error(std::string("bad options for ") + configuration.name + ": " +
                                 configuration.options);
    return command_line.run;
}

} // namespace

std::vector<Entry> record_run(const Configuration& configuration, const std::string& pictures_dir) {
    frontends::RunOptions options = options_of(configuration);
    const std::filesystem::path log_path =
        std::filesystem::temp_directory_path() /
        ("retrace_record_" + std::to_string(::getpid()) + "_" + configuration.name + ".csv");
    options.log_frames_path = log_path.string();
    Recorder recorder(configuration.name, pictures_dir);
    const int code = frontends::run_headless(options, &recorder);
    std::vector<Entry> entries;
    try {
        if (code != 0)
            throw std::runtime_error(std::string("the run ") + configuration.name +
                                     " ended with exit code " + std::to_string(code));
        entries = recorder.entries_with_log(log_path.string());
    } catch (...) {
        std::filesystem::remove(log_path);
        throw;
    }
    std::filesystem::remove(log_path);
    return entries;
}

std::string format_entry(const Entry& e) {
    return e.configuration + "," + std::to_string(e.retrace) + "," + e.time + "," + e.mark + "," +
           e.picture + "," + e.pictures + "," + e.sound + "," + std::to_string(e.sound_frames) +
           "," + e.log;
}

std::vector<Entry> read_record(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read the record " + path);
    std::vector<Entry> record;
    std::string line;
    size_t number = 1;
    if (!std::getline(in, line) || line != record_header)
        throw std::runtime_error(path + ":1: not the record's header");
    while (std::getline(in, line)) {
        ++number;
        // Eight fields without commas, then the frame log's line as it is.
        std::vector<std::string> fields;
        size_t start = 0;
        for (int i = 0; i < 8; ++i) {
            const size_t comma = line.find(',', start);
            if (comma == std::string::npos)
                throw std::runtime_error(path + ":" + std::to_string(number) + ": too few fields");
            fields.push_back(line.substr(start, comma - start));
            start = comma + 1;
        }
        Entry e;
        try {
            e.configuration = fields[0];
            e.retrace = std::stoull(fields[1]);
            e.time = fields[2];
            e.mark = fields[3];
            e.picture = fields[4];
            e.pictures = fields[5];
            e.sound = fields[6];
            e.sound_frames = std::stoull(fields[7]);
        } catch (const std::logic_error&) {
            throw std::runtime_error(path + ":" + std::to_string(number) + ": not a number");
        }
        e.log = line.substr(start);
        record.push_back(e);
    }
    return record;
}

// Copies the matches in their recorded order; a name that is not in the record gives an empty
// list.
std::vector<Entry> entries_of(const std::vector<Entry>& record, const std::string& configuration) {
    std::vector<Entry> out;
    for (const Entry& e : record)
        if (e.configuration == configuration) out.push_back(e);
    return out;
}

std::string first_difference(const std::vector<Entry>& recorded, const std::vector<Entry>& run) {
    const auto where = [](const Entry& e) {
        return e.configuration + " at " + e.time + " s (retrace " + std::to_string(e.retrace) +
               ", " + e.mark + ")";
    };
    for (size_t i = 0; i < recorded.size() && i < run.size(); ++i) {
        const Entry& r = recorded[i];
        const Entry& n = run[i];
        if (r.retrace != n.retrace || r.time != n.time || r.mark != n.mark)
            return "entry " + std::to_string(i + 1) + " of " + r.configuration +
                   ": the record has " + where(r) + ", the run " + where(n);
        std::string what;
        const auto differs = [&](const char* name, const std::string& was, const std::string& now) {
            if (was == now) return;
            what +=
                std::string(what.empty() ? "" : "; ") + name + ": recorded " + was + ", now " + now;
        };
        differs("picture", r.picture, n.picture);
        // The retraces whose pictures the digest covers: those after the entry before.
        const std::string covered = i == 0 ? "pictures up to retrace " + std::to_string(r.retrace)
                                           : "pictures of retraces " +
                                                 std::to_string(recorded[i - 1].retrace + 1) +
                                                 " to " + std::to_string(r.retrace);
        differs(covered.c_str(), r.pictures, n.pictures);
        differs("sound", r.sound + " (" + std::to_string(r.sound_frames) + " samples)",
                n.sound + " (" + std::to_string(n.sound_frames) + " samples)");
        differs("log", "\"" + r.log + "\"", "\"" + n.log + "\"");
        if (!what.empty()) return "first difference: " + where(r) + ": " + what;
    }
    if (recorded.size() > run.size())
        return "the run ends after " + std::to_string(run.size()) +
               " entries; the record goes on to " + where(recorded[run.size()]);
    if (run.size() > recorded.size())
        return "the record ends after " + std::to_string(recorded.size()) +
               " entries; the run goes on to " + where(run[recorded.size()]);
    return {};
}

} // namespace retrace::record
