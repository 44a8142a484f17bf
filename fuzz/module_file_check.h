// The module file reader that --module uses (module_tools/module_file.cpp), on the fuzzer's
// input as a file: it must take a file exactly when the fuzz target's own calls take the
// bytes, and give the module they make. The file lives in memory (memfd), under a name in
// /proc like any other; what the reader says on standard error about an XM's features is
// dropped.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <span>
#include <streambuf>
#include <string>
#include <vector>

#include "module_tools/module_file.h"

namespace retrace::fuzzing {

// `expected`: the module the reader must give, or null when it must refuse the file.
inline void check_module_file_reader(std::span<const uint8_t> bytes,
                                     const std::vector<uint8_t>* expected) {
    const int fd = ::memfd_create("module", MFD_CLOEXEC);
    if (fd < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            std::perror("write");
            std::abort();
        }
        done += static_cast<size_t>(n);
    }
    struct Drop : std::streambuf {
        int overflow(int c) override { return c; }
    } drop;
    std::streambuf* const was = std::cerr.rdbuf(&drop);
    std::vector<uint8_t> module;
    std::string error;
    const bool taken =
        frontends::read_module_file("/proc/self/fd/" + std::to_string(fd), module, error);
    std::cerr.rdbuf(was);
    ::close(fd);
    if (taken != (expected != nullptr)) {
        std::fprintf(stderr, "the module file reader %s a file the target %s (%s)\n",
                     taken ? "took" : "refused", taken ? "refuses" : "takes", error.c_str());
        std::abort();
    }
    if (taken && module != *expected) {
        std::fprintf(stderr, "the module file reader gave another module than the target's\n");
        std::abort();
    }
}

} // namespace retrace::fuzzing
