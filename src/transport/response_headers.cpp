#include "src/transport/response_headers.h"

#include <limits>
#include <vector>

#include "platform/win32.h"
#include "src/base/ascii_case.h"
#include "src/base/caller_contract.h"
#include "src/base/failure.h"

namespace quorvane {

namespace {

constexpr std::wstring_view rangeUnit = L"bytes ";

}  // namespace

std::wstring queryHeaderText(HINTERNET request, DWORD infoLevel) {
  DWORD byteLength = 0;
  if (WinHttpQueryHeaders(request, infoLevel, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &byteLength,
                          WINHTTP_NO_HEADER_INDEX) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return {};
  }
  // Whole code units of the reported length, plus one for the terminating NUL.
  std::vector<WCHAR> buffer(byteLength / sizeof(WCHAR) + 1, L'\0');
  DWORD bufferBytes = static_cast<DWORD>(buffer.size() * sizeof(WCHAR));
  if (!WinHttpQueryHeaders(request, infoLevel, WINHTTP_HEADER_NAME_BY_INDEX, buffer.data(), &bufferBytes,
                           WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  buffer.back() = L'\0';
  return std::wstring(buffer.data());
}

bool parseDecimalU64(std::wstring_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t result = 0;
  for (wchar_t unit : text) {
    if (unit < L'0' || unit > L'9') return false;
    auto digit = static_cast<std::uint64_t>(unit - L'0');
    if (result > (largest - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

bool parseContentRange(std::wstring_view text, std::uint64_t expectedFirst, std::uint64_t totalSize,
                       std::uint64_t& lastByte) {
  // Range unit names are case-insensitive (RFC 9110, 14.1): "BYTES " is the same unit.
  if (text.size() < rangeUnit.size() || !equalsIgnoringAsciiCase(text.substr(0, rangeUnit.size()), rangeUnit)) {
    return false;
  }
  std::size_t dash = text.find(L'-', rangeUnit.size());
  if (dash == std::wstring_view::npos) return false;
  std::size_t slash = text.find(L'/', dash + 1);
  if (slash == std::wstring_view::npos) return false;

  std::uint64_t first = 0, last = 0, total = 0;
  if (!parseDecimalU64(text.substr(rangeUnit.size(), dash - rangeUnit.size()), first) ||
      !parseDecimalU64(text.substr(dash + 1, slash - dash - 1), last) ||
      !parseDecimalU64(text.substr(slash + 1), total)) {
    return false;
  }
  if (first != expectedFirst || last < first || last >= totalSize || total != totalSize) return false;
  lastByte = last;
  return true;
}

void checkContentLength(HINTERNET request, std::uint64_t bodyLength) {
  const std::wstring length = queryHeaderText(request, WINHTTP_QUERY_CONTENT_LENGTH);
  std::uint64_t announced = 0;
  if (!length.empty() && (!parseDecimalU64(length, announced) || announced != bodyLength)) {
    raiseError(FailureCategory::Network, FailureCode::badContentLength);
  }
}

void checkContentEncoding(HINTERNET request) {
  const std::wstring encoding = queryHeaderText(request, WINHTTP_QUERY_CONTENT_ENCODING);
  if (!encoding.empty() && !equalsIgnoringAsciiCase(encoding, L"identity")) {
    raiseError(FailureCategory::Network, FailureCode::contentEncoded);
  }
}

void checkRangedResponse(HINTERNET request, std::uint64_t first, std::uint64_t last, std::uint64_t totalSize) {
  std::uint64_t rangeLast = 0;
  if (!parseContentRange(queryHeaderText(request, WINHTTP_QUERY_CONTENT_RANGE), first, totalSize, rangeLast) ||
      rangeLast != last) {
    raiseError(FailureCategory::Network, FailureCode::badContentRange);
  }
  checkContentLength(request, last - first + 1);
  checkContentEncoding(request);
}

}  // namespace quorvane
