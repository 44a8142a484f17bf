#include "module_tools/module_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string_view>

#include "module_tools/module_check.h"
#include "module_tools/xm_convert.h"

namespace retrace::frontends {

namespace {

constexpr std::string_view xm_signature = "Extended Module: ";
constexpr std::string_view mxm_signature{"MXM\0", 4};
constexpr const char* not_a_module = "not a module (neither the show's format nor XM)";

bool starts_with(const std::vector<uint8_t>& bytes, std::string_view signature) {
    return bytes.size() >= signature.size() &&
           std::memcmp(bytes.data(), signature.data(), signature.size()) == 0;
}
constexpr size_t max_reports_shown = 20;
// How long a pipe or device may keep the next piece of a module waiting.
constexpr int stream_wait_ms = 5000;

// Reads up to `limit` bytes of a file that is not a regular one (a pipe such as <(cat f) or
// /dev/stdin, a device): each piece must come within a bound, so that a pipe nobody writes to
// (or a terminal nobody types into) is refused instead of waited on for ever.
bool read_stream(const std::string& path, size_t limit, std::vector<uint8_t>& bytes,
                 std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    bytes.clear();
    uint8_t buffer[65536];
    bool ok = true;
    while (bytes.size() < limit) {
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, stream_wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            error = path + ": is not a regular file, and nothing came from it for " +
                    std::to_string(stream_wait_ms / 1000) + " s";
            ok = false;
            break;
        }
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - bytes.size()));
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n < 0) {
            error = path + ": cannot read: " + std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0) break; // the writer has finished
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return ok;
}

} // namespace

bool read_module_bytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    // From a pipe or a device, one byte more than the largest module, so that a longer stream
    // shows as too long without reading all of it (a device such as /dev/zero never ends).
    const size_t limit = module_check_max_bytes + 1;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        error = path + ": is a folder, not a module";
        return false;
    }
    const bool regular = S_ISREG(info.st_mode);
    bool too_long = false;
    if (!regular) {
        if (!read_stream(path, limit, bytes, error)) return false;
        too_long = bytes.size() > module_check_max_bytes;
    } else {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            error = path + ": cannot open: " + std::strerror(errno);
            return false;
        }
        // All the file holds; of a file longer than the largest module only its signature is
        // wanted, for the message. A file that gives no size (in /proc) is read as a stream is.
        too_long = static_cast<uint64_t>(info.st_size) > module_check_max_bytes;
        const bool sized = info.st_size > 0;
        bytes.resize(too_long ? xm_signature.size()
                     : sized  ? static_cast<size_t>(info.st_size)
                              : limit);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (in.bad()) {
            error = path + ": cannot read";
            return false;
        }
        bytes.resize(static_cast<size_t>(in.gcount()));
        if (!sized) too_long = bytes.size() > module_check_max_bytes;
    }
    if (!too_long) return true;
    // What the file is not comes before any detail of its size.
    const char* kind = starts_with(bytes, xm_signature)    ? "XM file"
                       : starts_with(bytes, mxm_signature) ? "module"
                                                           : nullptr;
    if (kind == nullptr) {
        error = path + ": " + not_a_module;
        return false;
    }
    // A pipe's length is not known: only that it goes on past the largest module.
    error = path + ": " + kind + " is " +
            (regular ? std::to_string(info.st_size) + " bytes, " : std::string()) +
            "more than the " + std::to_string(module_check_max_bytes >> 20) +
            " MiB a module may take";
    return false;
}

bool read_module_file(const std::string& path, std::vector<uint8_t>& module, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!read_module_bytes(path, bytes, error)) return false;
    if (starts_with(bytes, xm_signature)) {
        try {
            XmConversion converted = convert_xm(bytes);
            // What the show's player will not do, or does only approximately, is said in the
            // converter's words, the first few in full and the others counted by kind.
            const std::vector<XmReport>& reports = converted.reports;
            const size_t shown = std::min<size_t>(reports.size(), max_reports_shown);
            for (size_t i = 0; i < shown; ++i)
                std::cerr << "retrace: " << path << ": " << xm_loss_words(reports[i].loss) << ": "
                          << reports[i].text() << "\n";
            if (reports.size() > shown) {
                const auto approximated =
                    std::count_if(reports.begin() + static_cast<long>(shown), reports.end(),
                                  [](const XmReport& r) { return r.loss == XmLoss::approximated; });
                const auto rest = static_cast<long>(reports.size() - shown);
                std::cerr << "retrace: " << path << ": and " << rest << " more features ("
                          << approximated << " " << xm_loss_words(XmLoss::approximated) << ", "
                          << rest - approximated << " " << xm_loss_words(XmLoss::dropped) << ")\n";
            }
            bytes = std::move(converted.module);
        } catch (const XmFormatError& e) {
            error = path + ": " + e.what();
            return false;
        }
    } else if (!starts_with(bytes, mxm_signature)) {
        error = path + ": " + not_a_module;
        return false;
    }
    std::string warning;
    if (std::string problem = check_module(bytes, &warning); !problem.empty()) {
        error = path + ": " + problem;
        return false;
    }
    if (!warning.empty()) std::cerr << "retrace: " << path << ": warning: " << warning << "\n";
    module = std::move(bytes);
    return true;
}

} // namespace retrace::frontends
