#include "frontends/module_file.h"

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

} // namespace

bool read_module_file(const std::string& path, std::vector<uint8_t>& module, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    // One byte more than the largest module, so that a longer file shows as too long without
    // reading all of it.
    std::vector<uint8_t> bytes(module_check_max_bytes + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) {
        error = path + ": cannot read";
        return false;
    }
    bytes.resize(static_cast<size_t>(in.gcount()));

    const size_t sig = sizeof xm_signature - 1;
    if (bytes.size() >= sig && std::memcmp(bytes.data(), xm_signature, sig) == 0) {
        if (bytes.size() > module_check_max_bytes) {
            error = path + ": XM file is more than " + std::to_string(module_check_max_bytes) + " bytes";
            return false;
        }
        try {
            XmConversion converted = convert_xm(bytes);
            // What the show's player will not do is said, the first few in full.
            const size_t shown = std::min<size_t>(converted.reports.size(), max_reports_shown);
            for (size_t i = 0; i < shown; ++i)
                std::cerr << "retrace: " << path << ": not kept: " << converted.reports[i].text() << "\n";
            if (converted.reports.size() > shown)
                std::cerr << "retrace: " << path << ": and " << converted.reports.size() - shown
                          << " more features not kept\n";
            bytes = std::move(converted.module);
        } catch (const XmFormatError& e) {
            error = path + ": " + e.what();
            return false;
        }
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
