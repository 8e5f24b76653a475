// The fixed names of the files in the cache directory.
#pragma once

#include "src/base/caller_contract.h"  // the two that callers know

namespace CacheFile {

inline constexpr wchar_t payloadPart[] = L"payload.part";
inline constexpr const wchar_t* payload7z = CachePlace::payloadFile;
inline constexpr wchar_t payloadBin[] = L"payload.bin";
inline constexpr wchar_t validator[] = L"validator.txt";
inline constexpr wchar_t segmentManifest[] = L"segments.validator.txt";
inline constexpr const wchar_t* segmentParts[4] = {L"segment-0.part", L"segment-1.part", L"segment-2.part",
                                                   L"segment-3.part"};
inline constexpr wchar_t lock[] = L"download.lock";
inline constexpr const wchar_t* status = CachePlace::statusFile;
inline constexpr wchar_t statusStaging[] = L"status.tmp";
inline constexpr wchar_t cancelFlag[] = L"cancel.flag";

}  // namespace CacheFile
