// The whole show against its frozen record (show_record.csv beside this file): each
// configuration is run headless and must give the recorded entries, picture, sound and
// frame log, to the byte. After a change meant to alter the show, write the record again
// with `cmake --build build/debug --target show_record_update` and commit it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tools/record/record.h"

namespace retrace::record {

// Test names and failure messages show the configuration's name.
void PrintTo(const Configuration& configuration, std::ostream* out) {
    *out << configuration.name;
}

namespace {

const std::string record_path = std::string(RETRACE_SOURCE_DIR) + "/tests/record/show_record.csv";

class ShowRecord : public ::testing::TestWithParam<Configuration> {};

TEST_P(ShowRecord, RunMatchesTheRecord) {
    const Configuration& configuration = GetParam();
    const std::vector<Entry> recorded = entries_of(read_record(record_path), configuration.name);
    ASSERT_FALSE(recorded.empty()) << "the record has no entries for " << configuration.name;
    const std::vector<Entry> run = record_run(configuration);
    const std::string difference = first_difference(recorded, run);
    EXPECT_EQ(difference, "")
        << "--headless " << configuration.options << " differs from " << record_path
        << " (if the change is meant: cmake --build build/debug --target show_record_update)";
}

INSTANTIATE_TEST_SUITE_P(Configurations, ShowRecord, ::testing::ValuesIn(configurations),
                         [](const ::testing::TestParamInfo<Configuration>& param_info) {
                             return std::string(param_info.param.name);
                         });

// Every scene has its entry in each configuration, in order, and the entries end the show.
TEST(ShowRecordFile, EveryConfigurationShowsEveryScene) {
    const std::vector<Entry> record = read_record(record_path);
    for (const Configuration& c : configurations) {
        const std::vector<Entry> entries = entries_of(record, c.name);
        int next_scene = 1;
        for (const Entry& e : entries)
            if (next_scene <= 13 && e.mark == "S" + std::to_string(next_scene)) ++next_scene;
        EXPECT_EQ(next_scene, 14) << c.name << " lacks S" << next_scene;
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().mark, "end") << c.name;
    }
}

// The comparison names the first entry that differs and what differs there.
TEST(ShowRecordFile, FirstDifferenceNamesTheEntryAndWhat) {
    const auto entry = [](uint64_t retrace, const char* time, const char* mark) {
        Entry e;
        e.configuration = "fps50";
        e.retrace = retrace;
        e.time = time;
        e.mark = mark;
        e.picture = "00000000000000aa";
        e.pictures = "00000000000000dd";
        e.sound = "00000000000000bb";
        e.sound_frames = 96000;
        e.log = "7,S1,56,0,1,\"\",4294897779";
        return e;
    };
    const std::vector<Entry> recorded = {entry(100, "2.000", "time"), entry(150, "3.000", "S2"),
                                         entry(200, "4.000", "time")};
    EXPECT_EQ(first_difference(recorded, recorded), "");

    std::vector<Entry> run = recorded;
    run[1].sound_frames = 95999;
    run[2].picture = "00000000000000cc";
    EXPECT_EQ(first_difference(recorded, run),
              "first difference: fps50 at 3.000 s (retrace 150, S2): sound: recorded "
              "00000000000000bb (96000 samples), "
              "now 00000000000000bb (95999 samples)");

    run = recorded;
    run[2].picture = "00000000000000cc";
    run[2].log = "9,S2,0,0,1,\"\",";
    EXPECT_EQ(first_difference(recorded, run),
              "first difference: fps50 at 4.000 s (retrace 200, time): picture: recorded "
              "00000000000000aa, now "
              "00000000000000cc; log: recorded \"7,S1,56,0,1,\"\",4294897779\", now "
              "\"9,S2,0,0,1,\"\",\"");

    // A picture between two entries: the entry after it, and the retraces its digest covers.
    run = recorded;
    run[2].pictures = "00000000000000ee";
    EXPECT_EQ(first_difference(recorded, run),
              "first difference: fps50 at 4.000 s (retrace 200, time): pictures of retraces 151 "
              "to 200: recorded 00000000000000dd, now 00000000000000ee");
    run = recorded;
    run[0].pictures = "00000000000000ee";
    EXPECT_EQ(first_difference(recorded, run),
              "first difference: fps50 at 2.000 s (retrace 100, time): pictures up to retrace "
              "100: recorded 00000000000000dd, now 00000000000000ee");

    run = recorded;
    run[1] = entry(151, "3.020", "S2");
    EXPECT_EQ(first_difference(recorded, run),
              "entry 2 of fps50: the record has fps50 at 3.000 s (retrace 150, S2), "
              "the run fps50 at 3.020 s (retrace 151, S2)");

    run = recorded;
    run.pop_back();
    EXPECT_EQ(
        first_difference(recorded, run),
        "the run ends after 2 entries; the record goes on to fps50 at 4.000 s (retrace 200, time)");
}

} // namespace
} // namespace retrace::record
