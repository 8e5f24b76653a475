// The fixed names of the files in the cache directory.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "src/base/caller_contract.h"  // the two that callers know

namespace quorvane {

namespace CacheFile {

// The segments of a parallel download, each in a part file of its own. The plan, the part-file
// names, the manifest and every array of the segmented engine follow this count.
inline constexpr std::size_t segmentCount = 4;
// What the compiler cannot see. Change them with the count, then this line.
static_assert(segmentCount == 4,
              "README.md's cache file table, tests/e2e/support/segments.py, tests/e2e/support/download_run.py, "
              "the e2e tables that plant part files, tests/soak/soak.py and bench/bench.py name four segments "
              "(segment-0.part .. segment-3.part and the manifest's count line)");

namespace detail {

// "segment-<index>.part", with room for any index of a std::size_t.
using SegmentPartName = std::array<wchar_t, 40>;

constexpr void append(SegmentPartName& name, std::size_t& at, std::wstring_view text) {
  for (const wchar_t c : text) name[at++] = c;
}

constexpr SegmentPartName segmentPartName(std::size_t index) {
  wchar_t digits[20] = {};
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<wchar_t>(L'0' + index % 10);
    index /= 10;
  } while (index != 0);
  SegmentPartName name{};
  std::size_t at = 0;
  append(name, at, L"segment-");
  while (count > 0) name[at++] = digits[--count];
  append(name, at, L".part");
  return name;
}

constexpr std::array<SegmentPartName, segmentCount> segmentPartNames() {
  std::array<SegmentPartName, segmentCount> names{};
  for (std::size_t i = 0; i < segmentCount; ++i) names[i] = segmentPartName(i);
  return names;
}

inline constexpr std::array<SegmentPartName, segmentCount> segmentPartText = segmentPartNames();

constexpr std::array<const wchar_t*, segmentCount> segmentPartPointers() {
  std::array<const wchar_t*, segmentCount> pointers{};
  for (std::size_t i = 0; i < segmentCount; ++i) pointers[i] = segmentPartText[i].data();
  return pointers;
}

}  // namespace detail

inline constexpr wchar_t payloadPart[] = L"payload.part";
inline constexpr const wchar_t* payload7z = CachePlace::payloadFile;
inline constexpr wchar_t payloadBin[] = L"payload.bin";
inline constexpr wchar_t validator[] = L"validator.txt";
inline constexpr wchar_t segmentManifest[] = L"segments.validator.txt";
// "segment-0.part", "segment-1.part", ..., one for each segment.
inline constexpr std::array<const wchar_t*, segmentCount> segmentParts = detail::segmentPartPointers();
inline constexpr wchar_t lock[] = L"download.lock";
inline constexpr const wchar_t* status = CachePlace::statusFile;
inline constexpr wchar_t statusStaging[] = L"status.tmp";
inline constexpr wchar_t cancelFlag[] = L"cancel.flag";

}  // namespace CacheFile

}  // namespace quorvane
