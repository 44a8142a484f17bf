/*
 * Rounds the wanted advance to whole retraces, favouring one.
 */
#include "frontends/web/frame_pacing.h"

#include <cmath>

namespace retrace::frontends::web {

uint64_t retraces_to_move(double ahead_retraces) {
    if (ahead_retraces > 0.25 && ahead_retraces < 1.75) return 1;
    // The negated test also stops NaN before the cast.
    if (!(ahead_retraces > 0)) return 0;
    return static_cast<uint64_t>(std::round(ahead_retraces));
}

} // namespace retrace::frontends::web
