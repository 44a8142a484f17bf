// A headless virtual PC and a Show on it with its thirty buffers, for tests of one routine.
#pragma once

#include <memory>
#include <string>

#include "pc/machine.h"
#include "runner/buffer_plan.h"
#include "runner/show.h"

namespace retrace::testing {

struct TestShow {
    explicit TestShow(pc::MachineConfig config = {}, bool allocate = true);
    std::unique_ptr<Host> machine;
    std::unique_ptr<Show> show;
    std::string printed; // everything host_print produced, as UTF-8

    Show& s() { return *show; }
    Host& host() { return *machine; }
};

} // namespace retrace::testing
