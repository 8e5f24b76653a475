#include "src/transport/http_status.h"

#include <cstdint>

#include "platform/win32.h"
#include "src/base/caller_contract.h"
#include "src/base/failure.h"

namespace quorvane {

namespace {

bool isRetryableStatus(DWORD status) {
  return status == HttpStatus::requestTimeout || status == HttpStatus::tooManyRequests ||
         status >= HttpStatus::firstServerError;
}

ResponseVerdict failure(DWORD status) {
  return isRetryableStatus(status) ? ResponseVerdict::failRetryable : ResponseVerdict::failFinal;
}

bool isUnaskedRange(RequestKind kind, DWORD status) {
  return kind == RequestKind::singleFromZero && status == HttpStatus::partialContent;
}

}  // namespace

ResponseVerdict classifyResponse(RequestKind kind, DWORD status) {
  switch (kind) {
    case RequestKind::singleFromZero:
      if (status == HttpStatus::ok) return ResponseVerdict::accept;
      if (isUnaskedRange(kind, status)) return ResponseVerdict::failFinal;
      return failure(status);
    case RequestKind::singleResumed:
      if (status == HttpStatus::partialContent) return ResponseVerdict::accept;
      // If-Range did not match: the server sends the entity it has now.
      if (status == HttpStatus::ok) return ResponseVerdict::restartFromZero;
      // The stored part is longer than the entity, or the server refuses its rest.
      if (status == HttpStatus::rangeNotSatisfiable) return ResponseVerdict::discardPartial;
      return failure(status);
    case RequestKind::segment:
    case RequestKind::probe:
      if (status == HttpStatus::partialContent) return ResponseVerdict::accept;
      if (status == HttpStatus::ok || status == HttpStatus::rangeNotSatisfiable) {
        return ResponseVerdict::parallelUnavailable;
      }
      return failure(status);
  }
  return ResponseVerdict::failFinal;
}

void raiseResponseFailure(RequestKind kind, DWORD status) {
  if (isUnaskedRange(kind, status)) raiseError(FailureCategory::Network, FailureCode::badContentRange);
  raiseError(FailureCategory::Network, FailureCode::httpStatusBase + static_cast<std::int32_t>(status),
             classifyResponse(kind, status) != ResponseVerdict::failFinal);
}

void failForStatus(DWORD status) {
  raiseError(FailureCategory::Network, FailureCode::httpStatusBase + static_cast<std::int32_t>(status),
             isRetryableStatus(status));
}

}  // namespace quorvane
