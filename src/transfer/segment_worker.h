// One of the segment downloads, on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>

#include "src/base/failure.h"
#include "src/cache/cache_layout.h"
#include "src/transport/entity_validator.h"

// What one worker shares with the coordinating thread. `received` and `finished` are read while
// the worker runs; `failure` and `parallelUnavailable` only after its thread has been joined,
// which is why they are plain fields written before the store of `finished`.
struct SegmentState {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  std::atomic<std::uint64_t> received{0};
  std::atomic<bool> finished{false};
  Failure failure;  // category None: no failure recorded
  bool parallelUnavailable = false;

  std::uint64_t length() const { return last - first + 1; }
};

namespace SegmentWorker {

// The whole body of a worker thread: resumes the part file of segment `index` in `layout`'s
// directory from its length,
// asks for exactly the missing bytes under `validator` and appends them. Raises nothing: the
// outcome is recorded in `state`, a bad one also sets `stopRequested`, and `finished` is stored
// last on every path.
void run(const CacheLayout& layout, std::uint64_t index, SegmentState& state, const EntityValidator& validator,
         std::atomic<bool>& stopRequested) noexcept;

}  // namespace SegmentWorker
