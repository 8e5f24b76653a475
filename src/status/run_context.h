// The state of one download run: the cache directory it works in, the lock that makes it the
// directory's only writer, and its progress. The run creates it and passes it down; nothing of it
// outlives the run.
#pragma once

#include <utility>

#include "src/base/unique_owner.h"
#include "src/cache/cache_layout.h"
#include "src/status/status_reporter.h"

struct RunContext {
  explicit RunContext(CacheLayout resolved) : layout(std::move(resolved)), progress(layout) {}
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  const CacheLayout layout;  // before `progress`, which reports into it
  UniqueFileHandle lock;     // "download.lock" without sharing, once taken
  StatusReporter progress;
};
