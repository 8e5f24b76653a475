#include "src/transport/response_body.h"

#include "src/base/failure.h"

namespace {

// A body that has not arrived in this time will not arrive: the attempt ends and may be retried.
constexpr ULONGLONG bodyTimeLimitMs = 1800000;

}  // namespace

ResponseBody::ResponseBody(HINTERNET request) : request_(request), startTick_(GetTickCount64()) {}

DWORD ResponseBody::read(void* buffer, DWORD size) {
  if (GetTickCount64() - startTick_ > bodyTimeLimitMs) raiseFailure(FailureCategory::Network, ERROR_TIMEOUT, true);
  DWORD got = 0;
  if (!WinHttpReadData(request_, buffer, size, &got)) throwLastError(FailureCategory::Network, true);
  return got;
}
