#include "src/base/failure.h"

#include "platform/win32.h"

void raiseFailure(FailureCategory category, std::int32_t code, bool retryable) {
  throw Failure{category, code, retryable};
}

void raiseLocalFailure(std::int32_t code) { raiseFailure(FailureCategory::Local, code, false); }

void throwLastError(FailureCategory category, bool retryable) {
  raiseFailure(category, static_cast<std::int32_t>(GetLastError()), retryable);
}

void throwLastLocalError() { throwLastError(FailureCategory::Local, false); }
