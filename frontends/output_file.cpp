/*
 * Settles which name a writer fills and how it ends, by removal or by rename; equal names mean
 * writing in place, so both endings then leave the file alone.
 */
#include "frontends/output_file.h"

#include <cstdio>
#include <filesystem>

namespace retrace::frontends {

std::string staging_path(const std::string& path, const std::string& suffix) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // status follows symbolic links, so a link to a device counts as the device.
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) return path;
    return path + suffix;
}

void discard_staging(const std::string& staging, const std::string& path) {
    if (staging != path) std::remove(staging.c_str());
}

bool commit_staging(const std::string& staging, const std::string& path) {
    return staging == path || std::rename(staging.c_str(), path.c_str()) == 0;
}

} // namespace retrace::frontends
