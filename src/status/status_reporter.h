// The progress line on standard output and the status file that always holds the latest one.
#pragma once

#include <cstdint>

#include "src/base/caller_contract.h"  // the stage words

struct ProgressCounters {
  std::uint64_t bytesDone = 0;
  std::uint64_t rateBaseBytes = 0;
  std::uint64_t rateBaseTick = 0;
  std::uint64_t lastRate = 0;
  std::uint64_t lastEmitTick = 0;
  std::int32_t attempt = 0;
};

// The process-wide counters; the main thread alone touches them.
ProgressCounters& progressCounters();

namespace StatusReporter {

// One line, unless it is not forced and the last one is less than 250 ms old.
// Raises Failure (5, ...) when the status file cannot be replaced.
void report(const char* stage, std::int32_t code, bool force);

}  // namespace StatusReporter
