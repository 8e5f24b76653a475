// The HTTP statuses that the transfer engines and the retry rule tell apart, and the failure
// that any other status is.
#pragma once

#include "platform/win32.h"

namespace HttpStatus {

inline constexpr DWORD ok = 200;
inline constexpr DWORD partialContent = 206;
inline constexpr DWORD requestTimeout = 408;
inline constexpr DWORD rangeNotSatisfiable = 416;
inline constexpr DWORD tooManyRequests = 429;
// 500 and every status above it: the server's own trouble.
inline constexpr DWORD firstServerError = 500;

}  // namespace HttpStatus

// Raises Failure (3, 100000 + status), retryable for 408, 429 and 500 and above.
[[noreturn]] void failForStatus(DWORD status);
