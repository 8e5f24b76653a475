// Seams of the platform for unit tests: nothing in the product calls them.
#pragma once

#include "platform/posix/kernel/w32_base.h"

namespace w32::test {

// From now on GetTickCount64 returns `now` and moves only when a test moves it.
void setManualTickCount(ULONGLONG now);
void advanceManualTickCount(ULONGLONG milliseconds);
// GetTickCount64 follows the monotonic clock again.
void useSystemTickCount();

// Drives the tick count by hand for one scope and gives the clock back at its end. Sleep
// still sleeps for real: only the tick count is frozen.
class ManualTickCount {
 public:
  explicit ManualTickCount(ULONGLONG start) : now_(start) { setManualTickCount(start); }
  ~ManualTickCount() { useSystemTickCount(); }
  ManualTickCount(const ManualTickCount&) = delete;
  ManualTickCount& operator=(const ManualTickCount&) = delete;

  void set(ULONGLONG now) {
    now_ = now;
    setManualTickCount(now);
  }
  void advance(ULONGLONG milliseconds) { set(now_ + milliseconds); }
  ULONGLONG now() const { return now_; }

 private:
  ULONGLONG now_;
};

}  // namespace w32::test
