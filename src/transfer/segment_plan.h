// How the payload is cut into four segments, and the manifest that ties their part files to
// one entity on the server.
#pragma once

#include <array>
#include <cstdint>
#include <string>

inline constexpr std::size_t segmentCount = 4;

struct SegmentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive

  std::uint64_t length() const { return last - first + 1; }
};

// Quarters rounded up; the last segment holds what remains (up to three bytes less).
// The size must be at least four bytes, so that no segment is empty.
std::array<SegmentRange, segmentCount> planSegments(std::uint64_t expectedSize);

// The five manifest lines: header, digest, size, segment count, validator (no final line feed).
std::string buildSegmentManifest(const std::string& expectedDigest, std::uint64_t expectedSize,
                                 const std::string& validator);
