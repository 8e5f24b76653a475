// The HTTP statuses that the transfer engines and the retry rule tell apart, what a status means
// for each kind of request, and the failure that a status is.
#pragma once

#include "platform/win32.h"

namespace quorvane {

namespace HttpStatus {

inline constexpr DWORD ok = 200;
inline constexpr DWORD partialContent = 206;
inline constexpr DWORD requestTimeout = 408;
inline constexpr DWORD rangeNotSatisfiable = 416;
inline constexpr DWORD tooManyRequests = 429;
// 500 and every status above it: the server's own trouble.
inline constexpr DWORD firstServerError = 500;

}  // namespace HttpStatus

// The requests of the engines, by what they ask for.
enum class RequestKind {
  singleFromZero,  // the whole payload, no Range
  singleResumed,   // "bytes=offset-" under If-Range with the stored validator
  segment,         // a closed range of one segment under the probe's validator
  probe,           // byte 0 without If-Range: decides whether the segmented engine runs
};

// What the engine does with the response.
enum class ResponseVerdict {
  accept,               // the body holds the bytes asked for
  restartFromZero,      // the body holds the whole entity from byte 0, in place of the rest asked for
  parallelUnavailable,  // the server serves no ranges of this entity: the segmented engine declines
  discardPartial,       // the partial file fits no entity the server has: it goes, the attempt fails retryably
  failRetryable,        // the attempt fails and may succeed when repeated
  failFinal,            // the run fails
};

ResponseVerdict classifyResponse(RequestKind kind, DWORD status);

// Raises the failure of a verdict that fails (discardPartial, failRetryable, failFinal): Failure
// (3, 100000 + status), or (3, 200001) for a range that a request without Range received.
[[noreturn]] void raiseResponseFailure(RequestKind kind, DWORD status);

// Raises Failure (3, 100000 + status), retryable for 408, 429 and 500 and above.
[[noreturn]] void failForStatus(DWORD status);

}  // namespace quorvane
