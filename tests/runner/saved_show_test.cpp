// The show's state as a snapshot saves it (runner/show.h): every group of the Show and what
// it publishes, put back by restore_show, which the seeker's snapshots use. Each group is
// scrambled two ways, so that every member differs between the two; a restore that leaves
// one out (the channels' voices, the rasterizer's gradients, ...) leaves it as the other.
#include <gtest/gtest.h>

#include <cstring>

#include "runner/show.h"
#include "support/test_show.h"

namespace retrace {
namespace {

// Every byte the same: 0 or 1, which every member holds as a value of its own type.
SavedShow every_byte(uint8_t byte) {
    SavedShow saved;
    std::memset(static_cast<void*>(&saved), byte, sizeof saved);
    return saved;
}

TEST(SavedShow, ARestorePutsBackEveryGroupAndWhatTheShowPublishes) {
    testing::TestShow t({}, false);
    const SavedShow ones = every_byte(1), zeros = every_byte(0);
    ASSERT_FALSE(ones.groups.anim == zeros.groups.anim);
    for (const SavedShow* first : {&ones, &zeros}) {
        const SavedShow& second = first == &ones ? zeros : ones;
        restore_show(t.s(), *first);
        restore_show(t.s(), second);
        const SavedShow back = save_show(t.s());
        EXPECT_TRUE(back.groups == second.groups) << "a group of the Show was not put back";
        EXPECT_TRUE(back.observed == second.observed)
            << "something the show publishes was not put back";
    }
}

} // namespace
} // namespace retrace
