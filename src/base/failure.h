// The one way the program reports trouble: a thrown Failure, whose category is the exit code.
#pragma once

#include <cstdint>

enum class FailureCategory : std::int32_t {
  None = 0,  // only where a record may hold no failure (a segment's outcome)
  Cancelled = 2,
  Network = 3,
  Integrity = 4,
  Local = 5,
  UrlPolicy = 6,
};

struct Failure {
  FailureCategory category = FailureCategory::None;
  std::int32_t code = 0;
  bool retryable = false;
};

[[noreturn]] void raiseFailure(FailureCategory category, std::int32_t code, bool retryable);

// Category 5 and not retryable: the common case of files, directories and the command line.
[[noreturn]] void raiseLocalFailure(std::int32_t code);

// Throws the error of the system call that has just failed: GetLastError, read before anything
// else can change it, as the code.
[[noreturn]] void throwLastError(FailureCategory category, bool retryable);

// The same for a failed file, directory or security call: category 5, not retryable.
[[noreturn]] void throwLastLocalError();

// Segmented transfer cannot be used for this download; the engine declines.
struct ParallelUnavailable {};

// A segment worker saw the shared stop request and leaves quietly.
struct WorkerStopped {};
