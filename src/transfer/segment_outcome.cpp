#include "src/transfer/segment_outcome.h"

#include "platform/win32.h"

namespace quorvane {

namespace {

bool outranksRangeRefusal(FailureCategory category) {
  return category == FailureCategory::Cancelled || category == FailureCategory::Integrity ||
         category == FailureCategory::Local;
}

SegmentOutcome raising(const Failure& failure) { return {SegmentOutcome::Kind::Raise, failure}; }

}  // namespace

SegmentOutcome evaluateSegments(const std::array<SegmentState, segmentCount>& states) {
  for (const SegmentState& state : states) {
    if (outranksRangeRefusal(state.failure.category)) return raising(state.failure);
  }
  for (const SegmentState& state : states) {
    if (state.parallelUnavailable) return {SegmentOutcome::Kind::Decline, Failure{}};
  }
  for (const SegmentState& state : states) {
    if (state.failure.category != FailureCategory::None) return raising(state.failure);
  }
  for (const SegmentState& state : states) {
    if (state.received.load() != state.length()) {
      return raising(Failure{FailureCategory::Network, ERROR_HANDLE_EOF, true});
    }
  }
  return {};
}

}  // namespace quorvane
