// WinHttpCrackUrl: splits an http or https URL into the parts that URL_COMPONENTS names,
// exactly as written (the platform never decodes or escapes).
#include <cwchar>
#include <string_view>

#include "platform/posix/kernel/wide_text.h"
#include "platform/posix/winhttp/w32_winhttp.h"

namespace {

constexpr DWORD maximumPort = 65535;

// Where a component lies in the URL. An absent user name or password has no position at all;
// the path and the extra information are always present, possibly empty.
struct Span {
  bool present = false;
  std::size_t start = 0;
  std::size_t length = 0;
};

struct CrackedUrl {
  INTERNET_SCHEME scheme = 0;
  INTERNET_PORT port = 0;
  Span schemeName, host, userName, password, urlPath, extraInfo;
};

Span spanOf(std::size_t start, std::size_t end) { return Span{true, start, end - start}; }

std::size_t findFirst(std::wstring_view url, std::wstring_view characters, std::size_t from, std::size_t end) {
  std::size_t at = url.substr(0, end).find_first_of(characters, from);
  return at == std::wstring_view::npos ? end : at;
}

// The scheme number of a scheme name, 0 when WinHTTP does not support it.
INTERNET_SCHEME schemeNumber(std::wstring_view name) {
  if (w32::equalsIgnoringAsciiCase(name, L"http")) return INTERNET_SCHEME_HTTP;
  if (w32::equalsIgnoringAsciiCase(name, L"https")) return INTERNET_SCHEME_HTTPS;
  return 0;
}

INTERNET_PORT defaultPort(INTERNET_SCHEME scheme) {
  return scheme == INTERNET_SCHEME_HTTPS ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
}

// A port is decimal digits only, at most 65535; an empty port means the scheme's default.
bool parsePort(std::wstring_view text, INTERNET_SCHEME scheme, INTERNET_PORT& port) {
  if (text.empty()) {
    port = defaultPort(scheme);
    return true;
  }
  DWORD value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<DWORD>(c - L'0');
    if (value > maximumPort) return false;
  }
  port = static_cast<INTERNET_PORT>(value);
  return true;
}

// user[:password]: the password begins after the first colon.
void splitUserInfo(std::wstring_view url, std::size_t start, std::size_t end, CrackedUrl& out) {
  std::size_t colon = findFirst(url, L":", start, end);
  out.userName = spanOf(start, colon);
  if (colon < end) out.password = spanOf(colon + 1, end);
}

// host[:port], where an IPv6 literal keeps its brackets as part of the host name.
DWORD splitHostPort(std::wstring_view url, std::size_t start, std::size_t end, CrackedUrl& out) {
  std::size_t hostEnd = start;
  if (start < end && url[start] == L'[') {
    hostEnd = findFirst(url, L"]", start, end);
    if (hostEnd == end) return ERROR_WINHTTP_INVALID_URL;
    ++hostEnd;
    if (hostEnd < end && url[hostEnd] != L':') return ERROR_WINHTTP_INVALID_URL;
  } else {
    hostEnd = findFirst(url, L":", start, end);
  }
  out.host = spanOf(start, hostEnd);
  std::wstring_view portText = hostEnd < end ? url.substr(hostEnd + 1, end - hostEnd - 1) : std::wstring_view();
  return parsePort(portText, out.scheme, out.port) ? ERROR_SUCCESS : ERROR_WINHTTP_INVALID_URL;
}

DWORD crack(std::wstring_view url, CrackedUrl& out) {
  std::size_t colon = url.find(L':');
  if (colon == std::wstring_view::npos) return ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
  out.schemeName = spanOf(0, colon);
  out.scheme = schemeNumber(url.substr(0, colon));
  if (out.scheme == 0) return ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
  if (url.substr(colon + 1, 2) != L"//") return ERROR_WINHTTP_INVALID_URL;
  std::size_t authorityStart = colon + 3;
  if (authorityStart == url.size()) return ERROR_WINHTTP_INVALID_URL;

  std::size_t authorityEnd = findFirst(url, L"/?#", authorityStart, url.size());
  // The user information ends at the first '@'; any later one belongs to the host name.
  std::size_t at = findFirst(url, L"@", authorityStart, authorityEnd);
  std::size_t hostStart = authorityStart;
  if (at < authorityEnd) {
    splitUserInfo(url, authorityStart, at, out);
    hostStart = at + 1;
  }
  DWORD error = splitHostPort(url, hostStart, authorityEnd, out);
  if (error != ERROR_SUCCESS) return error;

  std::size_t extraStart = findFirst(url, L"?#", authorityEnd, url.size());
  out.urlPath = spanOf(authorityEnd, extraStart);
  out.extraInfo = spanOf(extraStart, url.size());
  return ERROR_SUCCESS;
}

// Hands one component to the caller in the way the caller asked for it. Returns false when the
// caller's buffer is too small; its length member then holds the size needed, terminator included.
bool deliver(LPCWSTR url, const Span& span, LPWSTR& pointer, DWORD& length) {
  if (pointer == nullptr && length == 0) return true;  // not asked for
  if (pointer == nullptr) {
    pointer = span.present ? const_cast<LPWSTR>(url + span.start) : nullptr;
    length = static_cast<DWORD>(span.length);
    return true;
  }
  if (span.length + 1 > length) {
    length = static_cast<DWORD>(span.length + 1);
    return false;
  }
  std::wmemcpy(pointer, url + span.start, span.length);
  pointer[span.length] = L'\0';
  length = static_cast<DWORD>(span.length);
  return true;
}

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

bool hasCredentials(const CrackedUrl& parts) { return parts.userName.length != 0 || parts.password.length != 0; }

}  // namespace

BOOL WinHttpCrackUrl(LPCWSTR url, DWORD urlLength, DWORD flags, LPURL_COMPONENTS components) {
  if (url == nullptr || components == nullptr || components->dwStructSize != sizeof(URL_COMPONENTS)) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  // Decoding and escaping are not provided: the program always asks for the URL as written.
  if ((flags & ~static_cast<DWORD>(ICU_REJECT_USERPWD)) != 0) return fail(ERROR_INVALID_PARAMETER);

  std::wstring_view text(url, urlLength != 0 ? urlLength : std::wcslen(url));
  CrackedUrl parts;
  DWORD error = crack(text, parts);
  if (error != ERROR_SUCCESS) return fail(error);
  if ((flags & ICU_REJECT_USERPWD) != 0 && hasCredentials(parts)) return fail(ERROR_WINHTTP_INVALID_URL);

  URL_COMPONENTS& c = *components;
  c.nScheme = parts.scheme;
  c.nPort = parts.port;
  // Every component is handled, so that each too small buffer reports the size it needs.
  bool fits = deliver(url, parts.schemeName, c.lpszScheme, c.dwSchemeLength);
  fits = deliver(url, parts.host, c.lpszHostName, c.dwHostNameLength) && fits;
  fits = deliver(url, parts.userName, c.lpszUserName, c.dwUserNameLength) && fits;
  fits = deliver(url, parts.password, c.lpszPassword, c.dwPasswordLength) && fits;
  fits = deliver(url, parts.urlPath, c.lpszUrlPath, c.dwUrlPathLength) && fits;
  fits = deliver(url, parts.extraInfo, c.lpszExtraInfo, c.dwExtraInfoLength) && fits;
  if (!fits) return fail(ERROR_INSUFFICIENT_BUFFER);
  return TRUE;
}
