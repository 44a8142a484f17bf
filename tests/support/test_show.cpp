/*
 * Builds the machine before the show that refers to it, captures printed text, and throws if the
 * requested buffers cannot be allocated.
 */
#include "support/test_show.h"

#include <stdexcept>

namespace retrace::testing {

TestShow::TestShow(pc::MachineConfig config, bool allocate)
    : machine(std::make_unique<Host>(std::move(config))), show(std::make_unique<Show>(*machine)) {
    machine->print_sink = [this](const std::string& text) { printed += text; };
    if (allocate && !allocate_buffers(*show))
        throw std::runtime_error("test machine out of memory");
}

} // namespace retrace::testing
