// --export-assets: the show's generated art and tables written to a folder, for people to
// look at and for tools to check. The export runs the start-up work on a machine of its own
// and then only watches: the buffers by the sizes the show's plan gave them (s.observe), the
// records by the layouts the show's headers name.
#pragma once

#include <string>

#include "pc/machine.h"

namespace retrace::observers {

// Runs the start-up work and the table building before the fourth scene, no scene and no
// window, and writes every defined buffer as raw bytes, a PNG of each texture and
// manifest.json into `dir`, then says so on standard output unless `quiet`. Returns the exit
// code; on failure nothing of it is left in `dir`.
int export_assets(const std::string& dir, const pc::MachineConfig& config, bool quiet = false);

} // namespace retrace::observers
