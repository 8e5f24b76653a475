#include "src/transfer/segment_plan.h"

#include <algorithm>

namespace quorvane {

namespace {

constexpr char manifestHeader[] = "FAC_SEGMENTS_V1";

}  // namespace

std::array<SegmentRange, segmentCount> planSegments(std::uint64_t expectedSize) {
  // The share is the size divided by the count, rounded up, and each last byte is
  // min(first + share, size) - 1, written so that no sum can overflow.
  const std::uint64_t share = expectedSize / segmentCount + (expectedSize % segmentCount != 0 ? 1 : 0);
  std::array<SegmentRange, segmentCount> plan;
  for (std::size_t i = 0; i < segmentCount; ++i) {
    plan[i].first = i * share;
    plan[i].last = plan[i].first + std::min(share, expectedSize - plan[i].first) - 1;
  }
  return plan;
}

std::string buildSegmentManifest(const std::string& expectedDigest, std::uint64_t expectedSize,
                                 const std::string& validator) {
  std::string manifest = manifestHeader;
  manifest += '\n';
  manifest += expectedDigest;
  manifest += '\n';
  manifest += std::to_string(expectedSize);
  manifest += '\n';
  manifest += std::to_string(segmentCount);
  manifest += '\n';
  manifest += validator;
  return manifest;
}

}  // namespace quorvane
