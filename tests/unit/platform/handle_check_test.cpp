// The handle check at exit: it fails a process that leaves more open than the lock file and the
// cancel event, only when the environment asks for it. Each case runs in a fresh child process.
#include "platform/posix/kernel/handle_check.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/posix/kernel/kernel_object.h"
#include "platform/posix/w32_api.h"

namespace {

// A child that opens this many unnamed events, leaves them open and exits with 0.
[[noreturn]] void exitWithOpenEvents(bool checked, int events) {
  if (checked) setenv(w32::handleCheckVariable, "1", 1);
  w32::installHandleCheck();
  for (int i = 0; i < events; ++i) {
    if (CreateEventW(nullptr, TRUE, FALSE, nullptr) == nullptr) std::_Exit(99);
  }
  std::exit(0);
}

// A child that has asked for its standard handles and leaves one pipe open, with the check on:
// the pipe's two ends count (they are file handles), the standard handles do not.
[[noreturn]] void exitWithStandardHandlesAndPipe(bool closeOneEnd) {
  setenv(w32::handleCheckVariable, "1", 1);
  w32::installHandleCheck();
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (GetStdHandle(STD_OUTPUT_HANDLE) == INVALID_HANDLE_VALUE || !CreatePipe(&readEnd, &writeEnd, nullptr, 0)) {
    std::_Exit(99);
  }
  if (closeOneEnd) CloseHandle(writeEnd);
  std::exit(0);
}

// A child that leaves one WinHTTP session open, with the check on.
[[noreturn]] void exitWithOpenSession() {
  setenv(w32::handleCheckVariable, "1", 1);
  w32::installHandleCheck();
  if (WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0) == nullptr) std::_Exit(99);
  std::exit(0);
}

class HandleCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no handles of other tests
    unsetenv(w32::handleCheckVariable);
  }
};

TEST_F(HandleCheckTest, TheCancelEventAloneMayStayOpen) {
  EXPECT_EXIT(exitWithOpenEvents(true, 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(HandleCheckTest, ASecondOpenHandleFailsTheProcessVisibly) {
  EXPECT_EXIT(exitWithOpenEvents(true, 2), ::testing::ExitedWithCode(w32::handleLeakExitCode),
              "W32_HANDLE_CHECK: handles left open at exit: 2 event handle\\(s\\) \\(1 allowed\\)");
}

TEST_F(HandleCheckTest, AnyWinHttpHandleLeftOpenFailsTheProcess) {
  EXPECT_EXIT(exitWithOpenSession(), ::testing::ExitedWithCode(w32::handleLeakExitCode),
              "handles left open at exit: 1 WinHTTP handle\\(s\\) \\(0 allowed\\)");
}

TEST_F(HandleCheckTest, StandardHandlesDoNotCountButPipesDo) {
  EXPECT_EXIT(exitWithStandardHandlesAndPipe(true), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(exitWithStandardHandlesAndPipe(false), ::testing::ExitedWithCode(w32::handleLeakExitCode),
              "2 file handle\\(s\\) \\(1 allowed\\)");
}

TEST_F(HandleCheckTest, WithoutTheVariableNothingIsChecked) {
  EXPECT_EXIT(exitWithOpenEvents(false, 3), ::testing::ExitedWithCode(0), "");
}

TEST_F(HandleCheckTest, ReportCountsWhatIsOpenNow) {
  std::size_t before = w32::openHandleCount(w32::ObjectKind::Event);
  HANDLE first = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE second = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(w32::handleLeakReport().find("event handle(s)"), std::string::npos);
  CloseHandle(first);
  CloseHandle(second);
  EXPECT_EQ(w32::openHandleCount(w32::ObjectKind::Event), before);
}

}  // namespace
