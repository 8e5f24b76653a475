// One download run: lock, work already done, attempts, verification and the final rename.
#pragma once

#include "src/run/command_line.h"

namespace RunDriver {

void runDownload(const RunOptions& options);

}  // namespace RunDriver
