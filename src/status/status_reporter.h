// The progress of one run: the line on standard output and the status file that always holds the
// latest one.
#pragma once

#include <cstdint>
#include <string>

#include "src/base/caller_contract.h"  // the stages
#include "src/cache/cache_layout.h"

namespace quorvane {

// What the lines show. The rate is measured over a window: the bytes and the time at its start.
struct ProgressCounters {
  std::uint64_t bytesDone = 0;
  std::uint64_t rateBaseBytes = 0;
  std::uint64_t rateBaseTick = 0;
  std::uint64_t lastRate = 0;
  std::uint64_t lastEmitTick = 0;
  std::int32_t attempt = 0;
};

// The run's progress, written by the run's main thread alone. Each change has a name of its own;
// the lines show the count and the rate, and no step of the run decides anything by them.
class StatusReporter {
 public:
  // The status file is the one of `layout`, which must outlive the reporter; the lines give
  // `bytesTotal` as the total. `start` is where the counters begin (a fresh run begins at zero).
  StatusReporter(const CacheLayout& layout, std::uint64_t bytesTotal, const ProgressCounters& start = {})
      : layout_(layout), bytesTotal_(bytesTotal), counters_(start) {}
  StatusReporter(const StatusReporter&) = delete;
  StatusReporter& operator=(const StatusReporter&) = delete;

  // A new transfer window: the count is `bytesHeld`, and the rate is measured from it and from now.
  void startTransferWindow(std::uint64_t bytesHeld);
  // The server sends the whole payload in place of the rest: the count and the window's bytes
  // start again at 0, the window's time stays.
  void restartTransferFromZero();
  // Bytes received in the present window.
  void addBytes(std::uint64_t bytes);
  // The count is what was found: the files on disk, or what the workers hold between them.
  void countScanned(std::uint64_t bytes);
  // What was on disk is gone: the count is 0; the rate window is left as it is.
  void countDiscarded();
  // The attempt that the lines name from now on.
  void startAttempt(std::int32_t attempt);

  // A line for `stage`, unless the last one is less than 250 ms old.
  // Raises Failure (5, ...) when the status file cannot be replaced.
  void reportStage(Stage stage);
  // A line for `stage` now, with `code` (the failure's, on a retry and at the end).
  // Raises Failure (5, ...) when the status file cannot be replaced.
  void reportNow(Stage stage, std::int32_t code = 0);

  const ProgressCounters& counters() const noexcept { return counters_; }

 private:
  void emit(Stage stage, std::int32_t code, std::uint64_t now);
  void writeStatusFile(const std::string& line) const;

  const CacheLayout& layout_;
  const std::uint64_t bytesTotal_;
  ProgressCounters counters_;
};

}  // namespace quorvane
