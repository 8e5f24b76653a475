#include "src/transport/response_body.h"

#include <algorithm>

#include "src/base/failure.h"

namespace quorvane {

namespace {

// A body that has not arrived in this time will not arrive: the attempt ends and may be retried.
constexpr ULONGLONG bodyTimeLimitMs = 1800000;

}  // namespace

ResponseBody::ResponseBody(HINTERNET request) : request_(request), startTick_(GetTickCount64()) {}

DWORD ResponseBody::read(void* buffer, DWORD size) {
  if (GetTickCount64() - startTick_ > bodyTimeLimitMs) raiseError(FailureCategory::Network, ERROR_TIMEOUT, true);
  // WinHttpReadData waits until its whole buffer is filled: asking for no more than has arrived
  // keeps every read short, so the caller's cancel poll runs however slowly the bytes come.
  DWORD available = 0;
  if (!WinHttpQueryDataAvailable(request_, &available)) raiseLastError(FailureCategory::Network, true);
  if (available == 0) return 0;
  DWORD got = 0;
  if (!WinHttpReadData(request_, buffer, std::min(available, size), &got)) {
    raiseLastError(FailureCategory::Network, true);
  }
  return got;
}

}  // namespace quorvane
