// The XM converter on any bytes: it either refuses the file with XmFormatError or makes a
// module that the module checker passes (the app checks converted files like any other).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "module_tools/module_check.h"
#include "module_tools/xm_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace retrace;
    XmConversion converted;
    try {
        converted = convert_xm(std::span(data, size));
    } catch (const XmFormatError&) {
        return 0;
    }
    if (const std::string problem = check_module(converted.module); !problem.empty()) {
        std::fprintf(stderr, "the converter made a module the checker refuses: %s\n",
                     problem.c_str());
        std::abort();
    }
    return 0;
}
