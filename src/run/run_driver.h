// One download run: lock, work already done, attempts, verification and the final rename.
#pragma once

#include "src/run/command_line.h"

namespace RunDriver {

// Once this process holds "download.lock", which it keeps until the run ends, the run's last
// line names its outcome, a failure's too; the failure then goes on unchanged.
void runDownload(const RunOptions& options);

}  // namespace RunDriver
