// How the payload is cut into segments, one for each part file, and the manifest that ties
// those files to one entity on the server.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "src/cache/cache_files.h"

namespace quorvane {

inline constexpr std::size_t segmentCount = CacheFile::segmentCount;

struct SegmentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive

  std::uint64_t length() const { return last - first + 1; }
};

// Equal shares rounded up; the last segment holds what remains (up to segmentCount - 1 bytes
// less). The size must be large enough that the last share is not empty (the segmented engine
// runs from 8 MiB).
std::array<SegmentRange, segmentCount> planSegments(std::uint64_t expectedSize);

// The five manifest lines: header, digest, size, segment count, validator (no final line feed).
std::string buildSegmentManifest(const std::string& expectedDigest, std::uint64_t expectedSize,
                                 const std::string& validator);

}  // namespace quorvane
