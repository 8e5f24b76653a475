// One of the segment downloads, on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>

#include "src/base/cancel_signal.h"
#include "src/base/failure.h"
#include "src/cache/cache_layout.h"
#include "src/payload/download_source.h"
#include "src/transport/entity_validator.h"

namespace quorvane {

// What every worker of one call shares; all of it outlives the workers.
struct SegmentCall {
  const CacheLayout& layout;
  const DownloadSource& source;
  const CancelSignal& cancel;
  const EntityValidator& validator;  // the entity that every part file was started under
  std::atomic<bool>& stopRequested;
};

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

// The whole body of a worker thread: resumes the part file of segment `index` in the call's
// directory from its length, asks for exactly the missing bytes under the call's validator and
// appends them. Raises nothing: the outcome is recorded in `state`, a bad one also sets the call's
// `stopRequested`, and `finished` is stored last on every path.
void run(const SegmentCall& call, std::uint64_t index, SegmentState& state) noexcept;

}  // namespace SegmentWorker

}  // namespace quorvane
