// The XM converter on any bytes: it either refuses the file with XmFormatError or makes a
// module that the module checker passes (the app checks converted files like any other).
// The module file reader (--module) must do the same with the bytes as a file, and a module
// made is played for a few seconds of the machine's time (module_play.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "fuzz/module_file_check.h"
#include "fuzz/module_play.h"
#include "module_tools/module_check.h"
#include "module_tools/xm_convert.h"

namespace {

// The machine's time each converted module plays for, with the chip mixing it.
constexpr double machine_seconds = 3;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace retrace;
    const std::span bytes(data, size);
    // The reader takes a file as XM by its signature (any other is read as the show's format,
    // which the module target covers), up to the largest module.
    constexpr char signature[] = "Extended Module: ";
    const bool xm_signed = size >= sizeof signature - 1 && size <= module_check_max_bytes &&
                           std::memcmp(data, signature, sizeof signature - 1) == 0;
    XmConversion converted;
    try {
        converted = convert_xm(bytes);
    } catch (const XmFormatError&) {
        if (xm_signed) fuzzing::check_module_file_reader(bytes, nullptr);
        return 0;
    }
    if (const std::string problem = check_module(converted.module); !problem.empty()) {
        std::fprintf(stderr, "the converter made a module the checker refuses: %s\n",
                     problem.c_str());
        std::abort();
    }
    if (xm_signed) fuzzing::check_module_file_reader(bytes, &converted.module);
    fuzzing::ModulePlay play(converted.module);
    play.run_machine(machine_seconds);
    return 0;
}
