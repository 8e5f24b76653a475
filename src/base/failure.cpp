#include "src/base/failure.h"

void raiseFailure(FailureCategory category, std::int32_t code, bool retryable) {
  throw Failure{category, code, retryable};
}

void raiseLocalFailure(std::int32_t code) { raiseFailure(FailureCategory::Local, code, false); }
