#include "src/run/run_driver.h"

#include "src/run/failure.h"
#include "src/run/failure_codes.h"

namespace RunDriver {

// The download mode is not built yet.
void runDownload(const RunOptions&) { raiseLocalFailure(FailureCode::invalidFunction); }

}  // namespace RunDriver
