#include "src/base/failure.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/win32.h"

using namespace quorvane;

namespace {

Failure caught(const std::function<void()>& raise) {
  try {
    raise();
  } catch (const Failure& failure) {
    return failure;
  }
  ADD_FAILURE() << "the raise returned";
  return Failure{};
}

TEST(FailureTest, EachRaiseThrowsItsRecordByValue) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    Failure expected;
  };
  const Case cases[] = {
      {"a given code, retryable", [] { raiseError(FailureCategory::Network, 100503, true); },
       {FailureCategory::Network, 100503, true}},
      {"a given code, final by default", [] { raiseError(FailureCategory::Local, ERROR_INVALID_PARAMETER); },
       {FailureCategory::Local, ERROR_INVALID_PARAMETER, false}},
      {"a returned error", [] { raiseSystemError(FailureCategory::Local, ERROR_SHARING_VIOLATION); },
       {FailureCategory::Local, ERROR_SHARING_VIOLATION, false}},
      {"the last error",
       [] {
         SetLastError(ERROR_ACCESS_DENIED);
         raiseLastError(FailureCategory::Network, true);
       },
       {FailureCategory::Network, ERROR_ACCESS_DENIED, true}},
      // A failed call that recorded no error must still report a failure code.
      {"a last error of 0",
       [] {
         SetLastError(ERROR_SUCCESS);
         raiseLastError(FailureCategory::Local);
       },
       {FailureCategory::Local, ERROR_UNHANDLED_EXCEPTION, false}},
      {"a returned error of 0", [] { raiseSystemError(FailureCategory::Network, ERROR_SUCCESS, true); },
       {FailureCategory::Network, ERROR_UNHANDLED_EXCEPTION, true}},
  };
  for (const Case& c : cases) {
    const Failure failure = caught(c.raise);
    EXPECT_EQ(failure.category, c.expected.category) << c.name;
    EXPECT_EQ(failure.code, c.expected.code) << c.name;
    EXPECT_EQ(failure.retryable, c.expected.retryable) << c.name;
  }
}

}  // namespace
