// The payload over one connection into "payload.part", resumed under its validator.
#pragma once

#include "src/payload/download_source.h"
#include "src/status/run_context.h"

namespace quorvane {

namespace SingleStreamTransfer {

// On return "payload.part" holds exactly the expected size, flushed. Raises Failure otherwise.
void run(RunContext& run, const DownloadSource& source);

}  // namespace SingleStreamTransfer

}  // namespace quorvane
