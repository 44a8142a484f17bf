#include "frontends/module_file.h"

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

#include "music/module_check.h"
#include "music/xm_convert.h"

namespace retrace::frontends {

namespace {

constexpr char xm_signature[] = "Extended Module: ";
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

bool read_module_file(const std::string& path, std::vector<uint8_t>& module, std::string& error) {
    // One byte more than the largest module, so that a longer file shows as too long without
    // reading all of it.
    const size_t limit = module_check_max_bytes + 1;
    std::vector<uint8_t> bytes;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        error = path + ": is a folder, not a module";
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        if (!read_stream(path, limit, bytes, error)) return false;
    } else {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            error = path + ": cannot open: " + std::strerror(errno);
            return false;
        }
        bytes.resize(limit);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (in.bad()) {
            error = path + ": cannot read";
            return false;
        }
        bytes.resize(static_cast<size_t>(in.gcount()));
    }

    const size_t sig = sizeof xm_signature - 1;
    if (bytes.size() >= sig && std::memcmp(bytes.data(), xm_signature, sig) == 0) {
        if (bytes.size() > module_check_max_bytes) {
            error = path + ": XM file is more than " + std::to_string(module_check_max_bytes) +
                    " bytes";
            return false;
        }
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
    } else if (bytes.size() < 4 || std::memcmp(bytes.data(), "MXM\0", 4) != 0) {
        // Neither signature: what the file is not comes before any detail of its size.
        error = path + ": not a module (neither the show's format nor XM)";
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
