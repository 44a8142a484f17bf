// The headless front end: virtual time only. Each retrace wait advances the timeline by one
// retrace period at the asked rate, so a run is the same to the byte every time; frames go
// to PNG files, sound to a WAV file, when asked.
#pragma once

#include "frontends/run_options.h"

namespace retrace::frontends {

int run_headless(const RunOptions& options);

} // namespace retrace::frontends
