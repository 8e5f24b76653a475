#include "src/transport/http_status.h"

#include <cstdint>

#include "platform/win32.h"
#include "src/base/caller_contract.h"
#include "src/base/failure.h"

void failForStatus(DWORD status) {
  bool retryable = status == HttpStatus::requestTimeout || status == HttpStatus::tooManyRequests ||
                   status >= HttpStatus::firstServerError;
  raiseError(FailureCategory::Network, FailureCode::httpStatusBase + static_cast<std::int32_t>(status), retryable);
}
