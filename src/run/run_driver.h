// One download run: lock, work already done, attempts, verification and the final rename.
#pragma once

#include "src/payload/download_source.h"
#include "src/run/command_line.h"

namespace quorvane {

namespace RunDriver {

// Once this process holds "download.lock", which it keeps until the run ends, the run's last
// line names its outcome, a failure's too; the failure then goes on unchanged. `source` is the
// payload to fetch: a source without a digest of the right length or without a size is a misuse,
// Failure (5, ERROR_INVALID_PARAMETER), before anything is opened.
void runDownload(const RunOptions& options, const DownloadSource& source);

}  // namespace RunDriver

}  // namespace quorvane
