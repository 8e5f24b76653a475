// The one way the program reports trouble: a thrown Failure, whose category is the exit code.
#pragma once

#include <cstdint>

#include "platform/win32.h"
#include "src/base/caller_contract.h"

namespace quorvane {

// Each category is the exit code that a run ends with (the contract's list). None, the category
// of success, only where a record may hold no failure (a segment's outcome).
enum class FailureCategory : std::int32_t {
#define QUORVANE_FAILURE_CATEGORY(exitName, category, value) category = value,
  QUORVANE_EXIT_CODES(QUORVANE_FAILURE_CATEGORY)
#undef QUORVANE_FAILURE_CATEGORY
};

struct Failure {
  FailureCategory category = FailureCategory::None;
  std::int32_t code = 0;
  bool retryable = false;
};

// Every failure is raised through one of these three. Most failures are final, so retryable
// is named only where another attempt may cure it.

// A condition the program detects itself, with its own or a fixed Windows code.
[[noreturn]] void raiseError(FailureCategory category, std::int32_t code, bool retryable = false);

// The error that a failed call returned, or that was read from GetLastError right after it.
// A call that failed without recording an error (0) is raised as ERROR_UNHANDLED_EXCEPTION: code
// 0 would read as no failure in the last progress line.
[[noreturn]] void raiseSystemError(FailureCategory category, DWORD error, bool retryable = false);

// The error of the call that has just failed: GetLastError, read before anything else can change
// it; raised as raiseSystemError raises it.
[[noreturn]] void raiseLastError(FailureCategory category, bool retryable = false);

}  // namespace quorvane
