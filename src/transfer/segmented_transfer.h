// The payload over parallel ranged connections, one for each segment, joined into "payload.part".
#pragma once

#include "src/payload/download_source.h"
#include "src/status/run_context.h"

namespace quorvane {

namespace SegmentedTransfer {

// True: "payload.part" holds the joined payload. False: segmented transfer is not available
// and its files have been discarded. Raises Failure otherwise.
bool run(RunContext& run, const DownloadSource& source);

}  // namespace SegmentedTransfer

}  // namespace quorvane
