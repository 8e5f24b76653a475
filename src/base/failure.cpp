#include "src/base/failure.h"

namespace quorvane {

void raiseError(FailureCategory category, std::int32_t code, bool retryable) {
  throw Failure{category, code, retryable};
}

void raiseSystemError(FailureCategory category, DWORD error, bool retryable) {
  const DWORD code = error == ERROR_SUCCESS ? DWORD{ERROR_UNHANDLED_EXCEPTION} : error;
  raiseError(category, static_cast<std::int32_t>(code), retryable);
}

void raiseLastError(FailureCategory category, bool retryable) {
  raiseSystemError(category, GetLastError(), retryable);
}

}  // namespace quorvane
