// What each status means for each kind of request, and the failure that a failing verdict raises.
#include <gtest/gtest.h>

#include <cstdint>

#include "src/base/failure.h"
#include "src/transport/http_status.h"

using namespace quorvane;

namespace {

using V = ResponseVerdict;

constexpr RequestKind kinds[] = {RequestKind::singleFromZero, RequestKind::singleResumed, RequestKind::segment,
                                 RequestKind::probe};

struct StatusRow {
  DWORD status;
  V verdicts[4];  // in the order of `kinds`
};

// Every status the classifier names, and a neighbour of each bound.
const StatusRow statusRows[] = {
    // from zero           resumed               segment                    probe
    {200, {V::accept, V::restartFromZero, V::parallelUnavailable, V::parallelUnavailable}},
    {206, {V::failFinal, V::accept, V::accept, V::accept}},
    {301, {V::failFinal, V::failFinal, V::failFinal, V::failFinal}},
    {404, {V::failFinal, V::failFinal, V::failFinal, V::failFinal}},
    {408, {V::failRetryable, V::failRetryable, V::failRetryable, V::failRetryable}},
    {416, {V::failFinal, V::discardPartial, V::parallelUnavailable, V::parallelUnavailable}},
    {429, {V::failRetryable, V::failRetryable, V::failRetryable, V::failRetryable}},
    {499, {V::failFinal, V::failFinal, V::failFinal, V::failFinal}},
    {500, {V::failRetryable, V::failRetryable, V::failRetryable, V::failRetryable}},
    {503, {V::failRetryable, V::failRetryable, V::failRetryable, V::failRetryable}},
    {599, {V::failRetryable, V::failRetryable, V::failRetryable, V::failRetryable}},
};

TEST(ResponseVerdictTest, EveryStatusForEveryKindOfRequest) {
  for (const StatusRow& row : statusRows) {
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
      EXPECT_EQ(classifyResponse(kinds[k], row.status), row.verdicts[k]) << row.status << " for kind " << k;
    }
  }
}

struct FailureRow {
  RequestKind kind;
  DWORD status;
  std::int32_t code;
  bool retryable;
};

const FailureRow failureRows[] = {
    {RequestKind::singleFromZero, 206, 200001, false},  // a range nobody asked for
    {RequestKind::singleFromZero, 416, 100416, false},
    {RequestKind::singleResumed, 416, 100416, true},  // the next attempt starts from zero
    {RequestKind::singleResumed, 404, 100404, false},
    {RequestKind::singleResumed, 503, 100503, true},
    {RequestKind::segment, 404, 100404, false},
    {RequestKind::segment, 429, 100429, true},
    {RequestKind::probe, 408, 100408, true},
    {RequestKind::probe, 301, 100301, false},
};

TEST(ResponseVerdictTest, FailingVerdictsRaiseTheirCode) {
  for (const FailureRow& row : failureRows) {
    try {
      raiseResponseFailure(row.kind, row.status);
      ADD_FAILURE() << "raiseResponseFailure returned for " << row.status;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.category, FailureCategory::Network) << row.status;
      EXPECT_EQ(failure.code, row.code) << row.status;
      EXPECT_EQ(failure.retryable, row.retryable) << row.status;
    }
  }
}

}  // namespace
