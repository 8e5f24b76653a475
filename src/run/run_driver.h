// One download run: lock, work already done, attempts, verification and the final rename.
#pragma once

#include "src/run/command_line.h"

namespace RunDriver {

void runDownload(const RunOptions& options);

// True once this process holds "download.lock"; it holds it until the process ends.
bool lockHeld();

}  // namespace RunDriver
