#include "src/base/failure.h"

#include <gtest/gtest.h>

TEST(FailureTest, RaiseThrowsTheRecordByValue) {
  try {
    raiseFailure(FailureCategory::Network, 100503, true);
    FAIL() << "raiseFailure returned";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.category, FailureCategory::Network);
    EXPECT_EQ(failure.code, 100503);
    EXPECT_TRUE(failure.retryable);
  }
}

TEST(FailureTest, LocalFailuresAreNeverRetryable) {
  try {
    raiseLocalFailure(87);
    FAIL() << "raiseLocalFailure returned";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.category, FailureCategory::Local);
    EXPECT_EQ(failure.code, 87);
    EXPECT_FALSE(failure.retryable);
  }
}
