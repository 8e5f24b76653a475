#include "src/transfer/segment_plan.h"

#include <algorithm>

namespace {

constexpr char manifestHeader[] = "FAC_SEGMENTS_V1";

}  // namespace

std::array<SegmentRange, segmentCount> planSegments(std::uint64_t expectedSize) {
  // (size + 3) / 4 and min(first + quarter, size) - 1, written so that no sum can overflow.
  const std::uint64_t quarter = expectedSize / 4 + (expectedSize % 4 != 0 ? 1 : 0);
  std::array<SegmentRange, segmentCount> plan;
  for (std::size_t i = 0; i < segmentCount; ++i) {
    plan[i].first = i * quarter;
    plan[i].last = plan[i].first + std::min(quarter, expectedSize - plan[i].first) - 1;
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
