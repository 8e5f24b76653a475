#include "src/run/cleanup.h"

#include "src/run/failure.h"
#include "src/run/failure_codes.h"

// The cleanup mode is not built yet.
void runCleanup(const std::wstring&) { raiseLocalFailure(FailureCode::invalidFunction); }
