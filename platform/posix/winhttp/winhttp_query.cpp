// WinHttpQueryHeaders over the response headers that libcurl delivered.
#include <cstring>
#include <string>

#include "platform/posix/kernel/wide_text.h"
#include "platform/posix/winhttp/winhttp_objects.h"
#include "platform/posix/winhttp/winhttp_transfer.h"

namespace w32::winhttp {

namespace {

constexpr DWORD levelMask = 0x0000FFFF;
constexpr DWORD numberModifiers = WINHTTP_QUERY_FLAG_NUMBER | WINHTTP_QUERY_FLAG_NUMBER64;

struct NamedLevel {
  DWORD level;
  const char* name;
};

constexpr NamedLevel namedLevels[] = {
    {WINHTTP_QUERY_CONTENT_TYPE, "Content-Type"},
    {WINHTTP_QUERY_CONTENT_LENGTH, "Content-Length"},
    {WINHTTP_QUERY_LAST_MODIFIED, "Last-Modified"},
    {WINHTTP_QUERY_CONTENT_ENCODING, "Content-Encoding"},
    {WINHTTP_QUERY_LOCATION, "Location"},
    {WINHTTP_QUERY_ACCEPT_RANGES, "Accept-Ranges"},
    {WINHTTP_QUERY_CONTENT_RANGE, "Content-Range"},
    {WINHTTP_QUERY_ETAG, "ETag"},
    {WINHTTP_QUERY_TRANSFER_ENCODING, "Transfer-Encoding"},
};

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The value of the asked-for level; error 0 on success.
DWORD lookupValue(const ResponseHeaders& headers, DWORD level, LPCWSTR name, LPDWORD index, std::string& value) {
  DWORD wanted = index == nullptr ? 0 : *index;
  switch (level) {
    case WINHTTP_QUERY_STATUS_CODE:
      value = std::to_string(headers.status());
      return 0;
    case WINHTTP_QUERY_STATUS_TEXT: {
      const std::string& line = headers.statusLine();
      std::size_t second = line.find(' ', line.find(' ') + 1);
      value = second == std::string::npos ? "" : line.substr(second + 1);
      return 0;
    }
    case WINHTTP_QUERY_VERSION:
      value = headers.statusLine().substr(0, headers.statusLine().find(' '));
      return 0;
    case WINHTTP_QUERY_RAW_HEADERS_CRLF:
      value = headers.rawHeadersCrlf();
      return 0;
    case WINHTTP_QUERY_CUSTOM:
      if (name == nullptr) return ERROR_INVALID_PARAMETER;
      return headers.field(toUtf8(name), wanted, value) ? 0 : ERROR_WINHTTP_HEADER_NOT_FOUND;
    default:
      for (const NamedLevel& named : namedLevels) {
        if (named.level == level) return headers.field(named.name, wanted, value) ? 0 : ERROR_WINHTTP_HEADER_NOT_FOUND;
      }
      return ERROR_WINHTTP_INVALID_QUERY_REQUEST;
  }
}

BOOL copyNumber(const std::string& value, DWORD modifiers, LPVOID buffer, LPDWORD bufferLength) {
  ULONGLONG number = 0;
  if (!parseDecimal(value, number)) return fail(ERROR_WINHTTP_INVALID_QUERY_REQUEST);
  DWORD needed = (modifiers & WINHTTP_QUERY_FLAG_NUMBER64) ? sizeof(ULONGLONG) : sizeof(DWORD);
  if (buffer == nullptr || *bufferLength < needed) {
    *bufferLength = needed;
    return fail(ERROR_INSUFFICIENT_BUFFER);
  }
  if (needed == sizeof(DWORD)) {
    DWORD narrow = static_cast<DWORD>(number);
    std::memcpy(buffer, &narrow, sizeof(narrow));
  } else {
    std::memcpy(buffer, &number, sizeof(number));
  }
  *bufferLength = needed;
  return TRUE;
}

// Text in bytes: each header byte becomes one code unit (header bytes beyond ASCII stay
// recognisable and are never merged into other characters).
BOOL copyText(const std::string& value, LPVOID buffer, LPDWORD bufferLength) {
  DWORD needed = static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR));
  if (buffer == nullptr || *bufferLength < needed) {
    *bufferLength = needed;
    return fail(ERROR_INSUFFICIENT_BUFFER);
  }
  WCHAR* out = static_cast<WCHAR*>(buffer);
  for (std::size_t i = 0; i < value.size(); ++i) out[i] = static_cast<unsigned char>(value[i]);
  out[value.size()] = L'\0';
  *bufferLength = static_cast<DWORD>(value.size() * sizeof(WCHAR));
  return TRUE;
}

}  // namespace

}  // namespace w32::winhttp

using namespace w32::winhttp;

BOOL WinHttpQueryHeaders(HINTERNET requestHandle, DWORD infoLevel, LPCWSTR name, LPVOID buffer,
                         LPDWORD bufferLength, LPDWORD index) {
  auto request = lookupAs<Request>(requestHandle, HandleType::Request);
  if (!request) return FALSE;
  if (bufferLength == nullptr) return fail(ERROR_INVALID_PARAMETER);
  DWORD modifiers = infoLevel & ~levelMask;
  // Request headers and SYSTEMTIME conversion are not offered by the platform.
  if (modifiers & ~numberModifiers) return fail(ERROR_WINHTTP_INVALID_QUERY_REQUEST);
  if (!request->transfer || !request->transfer->headersComplete()) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  std::string value;
  if (DWORD error = lookupValue(request->transfer->headers(), infoLevel & levelMask, name, index, value)) {
    return fail(error);
  }
  BOOL ok = modifiers != 0 ? copyNumber(value, modifiers, buffer, bufferLength) : copyText(value, buffer, bufferLength);
  if (ok && index != nullptr) ++*index;
  return ok;
}
