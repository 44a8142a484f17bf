// Where a file writer puts its bytes until they are complete. A regular file (or a name that
// does not exist yet) is written under a temporary name beside it and renamed at the end, so
// that a failed or interrupted run leaves nothing half-written under the asked name. A name
// that exists and is not a regular file (/dev/null, /dev/full, a pipe) is written in place:
// renaming over it would replace the device by a plain file.
#pragma once

#include <string>

namespace retrace::frontends {

std::string staging_path(const std::string& path, const std::string& suffix);
// Removes the staging file after a failure (never the asked name itself).
void discard_staging(const std::string& staging, const std::string& path);
// Gives the staging file the asked name; false (errno set) when the rename fails.
bool commit_staging(const std::string& staging, const std::string& path);

} // namespace retrace::frontends
