#include "src/transport/url_policy.h"

#include <string_view>

#include "platform/win32.h"
#include "src/base/ascii_case.h"
#include "src/base/failure.h"

namespace quorvane {

namespace {

// Asks WinHttpCrackUrl for every component as a pointer into the URL itself (no copies, no
// decoding), so that each component is seen exactly as written.
URL_COMPONENTS componentsRequest() {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUserNameLength = static_cast<DWORD>(-1);
  parts.dwPasswordLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  return parts;
}

std::wstring_view component(const WCHAR* start, DWORD length) {
  return start == nullptr ? std::wstring_view() : std::wstring_view(start, length);
}

bool isPermitted(const std::wstring& url, const URL_COMPONENTS& parts, const DownloadSource& source) {
  return parts.nScheme == INTERNET_SCHEME_HTTPS &&
         parts.nPort == INTERNET_DEFAULT_HTTPS_PORT &&
         component(parts.lpszUserName, parts.dwUserNameLength).empty() &&
         component(parts.lpszPassword, parts.dwPasswordLength).empty() &&
         component(parts.lpszExtraInfo, parts.dwExtraInfoLength).empty() &&
         equalsIgnoringAsciiCase(component(parts.lpszHostName, parts.dwHostNameLength), source.downloadHost) &&
         component(parts.lpszUrlPath, parts.dwUrlPathLength) == source.downloadPath &&
         url == source.downloadUrl;
}

}  // namespace

void checkUrlPolicy(const std::wstring& url, const DownloadSource& source) {
  URL_COMPONENTS parts = componentsRequest();
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) {
    raiseLastError(FailureCategory::UrlPolicy);
  }
  if (!isPermitted(url, parts, source)) {
    raiseError(FailureCategory::UrlPolicy, ERROR_INVALID_PARAMETER);
  }
}

UrlParts splitDownloadUrl(const DownloadSource& source) {
  const std::wstring& url = source.downloadUrl;
  URL_COMPONENTS parts = componentsRequest();
  parts.dwUserNameLength = 0;
  parts.dwPasswordLength = 0;
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) {
    raiseLastError(FailureCategory::Local);
  }
  UrlParts result;
  result.scheme = parts.nScheme;
  result.host = component(parts.lpszHostName, parts.dwHostNameLength);
  result.port = parts.nPort;
  result.objectName = component(parts.lpszUrlPath, parts.dwUrlPathLength);
  result.objectName += component(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  return result;
}

}  // namespace quorvane
