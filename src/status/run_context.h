// The state of one download run: the cache directory it works in, the lock that makes it the
// directory's only writer, the installer's cancel signal and its progress. The run creates it and
// passes it down; nothing of it outlives the run.
#pragma once

#include <cstdint>
#include <utility>

#include "src/base/cancel_signal.h"
#include "src/base/unique_owner.h"
#include "src/cache/cache_layout.h"
#include "src/status/status_reporter.h"

namespace quorvane {

struct RunContext {
  // `payloadSize` is the total that the lines give; `cancelSignal` must outlive the run.
  RunContext(CacheLayout resolved, std::uint64_t payloadSize, const CancelSignal& cancelSignal)
      : layout(std::move(resolved)), cancel(cancelSignal), progress(layout, payloadSize) {}
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  const CacheLayout layout;    // before `progress`, which reports into it
  const CancelSignal& cancel;  // polled by every long loop of the run, on every thread
  UniqueFileHandle lock;       // "download.lock" without sharing, once taken
  StatusReporter progress;
};

}  // namespace quorvane
