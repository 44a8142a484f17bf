// write_xm_cases DIR: writes the converter's small case modules as DIR/<name>.xm, to run
// xm2mxm on them by hand.
#include "tests/music/xm_writer.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "write_xm_cases: usage: write_xm_cases DIR\n");
        return 1;
    }
    for (const auto& c : retrace::testing::xm_cases()) {
        const std::string path = std::string(argv[1]) + "/" + c.name + ".xm";
        const std::vector<uint8_t> bytes = retrace::testing::write_xm(c.xm);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "write_xm_cases: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
