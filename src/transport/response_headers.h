// Reading and strictly judging the response headers of a request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win32.h"

namespace quorvane {

// The header's value, or empty text when it is absent or cannot be read.
std::wstring queryHeaderText(HINTERNET request, DWORD infoLevel);

bool parseDecimalU64(std::wstring_view text, std::uint64_t& value);

// Succeeds with the range's last byte for "bytes first-last/totalSize" with first = expectedFirst.
bool parseContentRange(std::wstring_view text, std::uint64_t expectedFirst, std::uint64_t totalSize,
                       std::uint64_t& lastByte);

// A Content-Length, when present, must be a decimal number equal to the body length: (3, 200003).
void checkContentLength(HINTERNET request, std::uint64_t bodyLength);

// A Content-Encoding, when present, must be identity in any letter case: (3, 200005). The
// requests ask for identity; an encoded body can never be the payload's bytes.
void checkContentEncoding(HINTERNET request);

// Content-Range, then Content-Length, then Content-Encoding of a 206 to a closed range of an
// entity of totalSize bytes.
void checkRangedResponse(HINTERNET request, std::uint64_t first, std::uint64_t last, std::uint64_t totalSize);

}  // namespace quorvane
