#include "src/transfer/segment_outcome.h"

#include <gtest/gtest.h>

#include <array>

using namespace quorvane;

namespace {

// What one worker left behind, in the table below.
struct Recorded {
  FailureCategory category = FailureCategory::None;
  std::int32_t code = 0;
  bool retryable = false;
  bool parallelUnavailable = false;
  bool complete = true;
};

constexpr Recorded done{};
constexpr Recorded refused{FailureCategory::None, 0, false, true, false};
constexpr Recorded shortSegment{FailureCategory::None, 0, false, false, false};
constexpr Recorded cancelled{FailureCategory::Cancelled, 1223, false, false, false};
constexpr Recorded network503{FailureCategory::Network, 100503, true, false, false};
constexpr Recorded network404{FailureCategory::Network, 100404, false, false, false};
constexpr Recorded timedOut{FailureCategory::Network, 12002, true, false, false};
constexpr Recorded overrun{FailureCategory::Integrity, 200004, false, false, false};
constexpr Recorded diskFull{FailureCategory::Local, 112, false, false, false};

static_assert(segmentCount == 4, "the table below lists four segments a row");

struct OutcomeCase {
  const char* name;
  std::array<Recorded, segmentCount> segments;
  SegmentOutcome::Kind kind;
  Failure failure;
};

constexpr Failure none{};

const OutcomeCase outcomeCases[] = {
    {"AllComplete", {done, done, done, done}, SegmentOutcome::Kind::Merge, none},
    {"RefusalWinsOverNetwork", {network503, done, refused, done}, SegmentOutcome::Kind::Decline, none},
    {"CancelWinsOverRefusal", {cancelled, done, done, refused}, SegmentOutcome::Kind::Raise,
     {FailureCategory::Cancelled, 1223, false}},
    {"IntegrityInLaterSegmentWinsOverNetwork", {done, network503, done, overrun}, SegmentOutcome::Kind::Raise,
     {FailureCategory::Integrity, 200004, false}},
    {"FirstOfTwoFiveInSegmentOrder", {done, diskFull, cancelled, done}, SegmentOutcome::Kind::Raise,
     {FailureCategory::Local, 112, false}},
    {"LocalWinsOverRefusal", {done, diskFull, done, refused}, SegmentOutcome::Kind::Raise,
     {FailureCategory::Local, 112, false}},
    {"FirstNetworkFailureAsRecorded", {done, network404, timedOut, done}, SegmentOutcome::Kind::Raise,
     {FailureCategory::Network, 100404, false}},
    {"RetryableNetworkFailureKeepsItsFlag", {shortSegment, timedOut, done, done}, SegmentOutcome::Kind::Raise,
     {FailureCategory::Network, 12002, true}},
    {"RefusalWinsOverShortSegment", {shortSegment, done, refused, done}, SegmentOutcome::Kind::Decline, none},
    {"ShortSegmentWithoutFailure", {done, done, shortSegment, done}, SegmentOutcome::Kind::Raise,
     {FailureCategory::Network, 38, true}},
};

class SegmentOutcomeTest : public testing::TestWithParam<OutcomeCase> {};

TEST_P(SegmentOutcomeTest, JudgesTheFourRecords) {
  const OutcomeCase& c = GetParam();
  std::array<SegmentState, segmentCount> states;
  for (std::size_t i = 0; i < segmentCount; ++i) {
    const Recorded& r = c.segments[i];
    states[i].first = i * 1000;
    states[i].last = states[i].first + 999;
    states[i].received.store(r.complete ? 1000 : 10);
    states[i].failure = Failure{r.category, r.code, r.retryable};
    states[i].parallelUnavailable = r.parallelUnavailable;
    states[i].finished.store(true);
  }
  const SegmentOutcome outcome = evaluateSegments(states);
  EXPECT_EQ(outcome.kind, c.kind);
  if (c.kind == SegmentOutcome::Kind::Raise) {
    EXPECT_EQ(outcome.failure.category, c.failure.category);
    EXPECT_EQ(outcome.failure.code, c.failure.code);
    EXPECT_EQ(outcome.failure.retryable, c.failure.retryable);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SegmentOutcomeTest, testing::ValuesIn(outcomeCases),
                         [](const testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

}  // namespace
