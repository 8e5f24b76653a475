// HttpSession without the network: statuses, the isolated pool, and handle ownership.
#include "src/transport/http_session.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "src/base/failure.h"
#include "src/transport/http_status.h"
#include "tests/unit/test_source.h"

using namespace quorvane;

namespace {

TEST(FailForStatusTest, CodesAndRetryable) {
  struct Case {
    DWORD status;
    bool retryable;
  };
  const Case cases[] = {{408, true}, {429, true}, {500, true}, {503, true}, {599, true},
                        {404, false}, {499, false}, {301, false}, {416, false}, {200, false}};
  for (const Case& c : cases) {
    try {
      failForStatus(c.status);
      FAIL() << "failForStatus returned for " << c.status;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.category, FailureCategory::Network) << c.status;
      EXPECT_EQ(failure.code, 100000 + static_cast<std::int32_t>(c.status));
      EXPECT_EQ(failure.retryable, c.retryable) << c.status;
    }
  }
}

class IsolatedPoolTest : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("W32_WINHTTP_REFUSE_ISOLATED_POOL");
    unsetenv("W32_WINHTTP_REFUSE_HEAD_TIMEOUT");
  }
};

TEST_F(IsolatedPoolTest, RefusedOptionMeansParallelUnavailable) {
  setenv("W32_WINHTTP_REFUSE_ISOLATED_POOL", "1", 1);
  HttpSession session;
  EXPECT_THROW(session.openForSegment(testSource()), ParallelUnavailable);
  session.close();
  EXPECT_EQ(w32::openInternetHandleCount(), 0u);
}

TEST_F(IsolatedPoolTest, SharedPoolIsUnaffectedBySwitch) {
  setenv("W32_WINHTTP_REFUSE_ISOLATED_POOL", "1", 1);
  HttpSession session;
  session.openForSingleStream(testSource());  // no traffic yet: open only makes handles
  EXPECT_NE(session.requestHandle(), nullptr);
  EXPECT_EQ(w32::openInternetHandleCount(), 3u);
}

// A head bound that cannot be set is treated as the other timeouts: the single stream goes on
// without it, a segmented session fails on it, and a session without a pool of its own still
// declines first.
TEST_F(IsolatedPoolTest, RefusedHeadBound) {
  setenv("W32_WINHTTP_REFUSE_HEAD_TIMEOUT", "1", 1);
  {
    HttpSession single;
    single.openForSingleStream(testSource());
    EXPECT_EQ(w32::openInternetHandleCount(), 3u);
  }
  try {
    HttpSession segment;
    segment.openForSegment(testSource());
    ADD_FAILURE() << "a segmented session opened without its head bound";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.category, FailureCategory::Network);
    EXPECT_EQ(failure.code, 12009);
    EXPECT_FALSE(failure.retryable);
  }
  setenv("W32_WINHTTP_REFUSE_ISOLATED_POOL", "1", 1);
  {
    HttpSession declined;
    EXPECT_THROW(declined.openForSegment(testSource()), ParallelUnavailable);
  }
  EXPECT_EQ(w32::openInternetHandleCount(), 0u);
}

TEST_F(IsolatedPoolTest, OpenAndCloseLeaveNoHandle) {
  {
    HttpSession session;
    session.openForSegment(testSource());
    EXPECT_EQ(w32::openInternetHandleCount(), 3u);
  }
  EXPECT_EQ(w32::openInternetHandleCount(), 0u);
}

}  // namespace
