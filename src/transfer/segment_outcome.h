// The one outcome of a segmented call, judged from the segments' records after the join.
#pragma once

#include <array>

#include "src/base/failure.h"
#include "src/transfer/segment_plan.h"
#include "src/transfer/segment_worker.h"

namespace quorvane {

struct SegmentOutcome {
  enum class Kind {
    Merge,    // every segment complete
    Decline,  // the server stopped serving ranges under the validator
    Raise,    // `failure` ends the call
  };
  Kind kind = Kind::Merge;
  Failure failure;
};

// Cancellation, integrity and local failures win over a refusal of ranges, which wins over a
// network failure, which wins over a segment left short. Call only after every join.
SegmentOutcome evaluateSegments(const std::array<SegmentState, segmentCount>& states);

}  // namespace quorvane
