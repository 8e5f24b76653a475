// The tick count of the POSIX platform and its seam for tests.
#include <gtest/gtest.h>

#include "platform/posix/kernel/w32_test_seams.h"
#include "platform/posix/w32_api.h"

namespace {

TEST(TickCountTest, SleepMovesTheTickCountAtLeastThatFar) {
  ULONGLONG before = GetTickCount64();
  Sleep(30);
  ULONGLONG after = GetTickCount64();
  EXPECT_GE(after - before, 30u);
  EXPECT_LT(after - before, 10000u);  // did not hang
  Sleep(0);
  EXPECT_GE(GetTickCount64(), after);
}

TEST(TickCountTest, TheManualTickCountMovesOnlyWhenTold) {
  {
    w32::test::ManualTickCount clock(1000);
    EXPECT_EQ(GetTickCount64(), 1000u);
    Sleep(5);
    EXPECT_EQ(GetTickCount64(), 1000u);
    clock.advance(250);
    EXPECT_EQ(GetTickCount64(), 1250u);
    clock.set(7);
    EXPECT_EQ(GetTickCount64(), 7u);
    w32::test::advanceManualTickCount(3);
    EXPECT_EQ(GetTickCount64(), 10u);
  }
  // Given back to the monotonic clock, which moves again.
  ULONGLONG first = GetTickCount64();
  Sleep(2);
  EXPECT_GT(GetTickCount64(), first);
}

}  // namespace
