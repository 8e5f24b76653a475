// Reading and strictly judging the response headers of a request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win32.h"

// The header's value, or empty text when it is absent or cannot be read.
std::wstring queryHeaderText(HINTERNET request, DWORD infoLevel);

bool parseDecimalU64(std::wstring_view text, std::uint64_t& value);

// Succeeds with the range's last byte for "bytes first-last/expectedSize" with first = expectedFirst.
bool parseContentRange(std::wstring_view text, std::uint64_t expectedFirst, std::uint64_t& lastByte);

// Content-Range, then Content-Length, then Content-Encoding of a 206 to a closed range.
void checkRangedResponse(HINTERNET request, std::uint64_t first, std::uint64_t last);
