// The tick count and sleeping, on the monotonic clock.
#include <atomic>
#include <cerrno>
#include <ctime>
#include <sched.h>

#include "platform/posix/kernel/w32_sync.h"
#include "platform/posix/kernel/w32_test_seams.h"

namespace {

std::atomic<bool> manualClock{false};
std::atomic<ULONGLONG> manualNow{0};

}  // namespace

namespace w32::test {

void setManualTickCount(ULONGLONG now) {
  // The value is stored before the flag, so a thread that sees the manual clock on also sees this
  // starting value.
  manualNow.store(now);
  manualClock.store(true);
}

void advanceManualTickCount(ULONGLONG milliseconds) { manualNow.fetch_add(milliseconds); }

void useSystemTickCount() { manualClock.store(false); }

}  // namespace w32::test

ULONGLONG GetTickCount64() {
  if (manualClock.load()) return manualNow.load();
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // 5 s and 250000000 ns give 5250; widening before the multiplication keeps the product in 64
  // bits.
  return static_cast<ULONGLONG>(now.tv_sec) * 1000u + static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();  // gives up the rest of the time slice, as Sleep(0) does
    return;
  }
  if (milliseconds == INFINITE) {
    // A signal ends nanosleep early, so only the loop makes this wait endless.
    for (;;) {
      timespec day{86400, 0};
      nanosleep(&day, nullptr);
    }
  }
  timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // An interrupted nanosleep writes the unslept time back into `remaining`, so the retry finishes
  // the wait instead of restarting it.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}
