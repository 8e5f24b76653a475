// The POSIX platform's WinHttpCrackUrl and checkUrlPolicy over arbitrary text. WinHttpCrackUrl must keep
// every component inside the URL and every copy inside the caller's buffer, whatever it is
// given; checkUrlPolicy must permit the build-time download URL and nothing else.
#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "platform/win32.h"
#include "src/base/failure.h"
#include "src/payload/download_source.h"
#include "src/transport/url_policy.h"

using namespace quorvane;

namespace {

using fuzz::require;

constexpr DWORD askForPointer = static_cast<DWORD>(-1);

// A component given as a pointer must lie within the URL text, or be absent with length 0.
void checkPointer(const std::wstring& url, const WCHAR* start, DWORD length) {
  if (start == nullptr) {
    require(length == 0, "an absent component has length 0");
    return;
  }
  require(start >= url.c_str() && start + length <= url.c_str() + url.size(), "a component lies within the URL");
}

void crackAsPointers(const std::wstring& url, DWORD flags) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUserNameLength = askForPointer;
  parts.dwPasswordLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = askForPointer;
  if (!WinHttpCrackUrl(url.c_str(), 0, flags, &parts)) {
    require(GetLastError() != ERROR_SUCCESS, "a failed split sets the last error");
    return;
  }
  require(parts.nScheme == INTERNET_SCHEME_HTTP || parts.nScheme == INTERNET_SCHEME_HTTPS, "a known scheme");
  checkPointer(url, parts.lpszScheme, parts.dwSchemeLength);
  checkPointer(url, parts.lpszHostName, parts.dwHostNameLength);
  checkPointer(url, parts.lpszUserName, parts.dwUserNameLength);
  checkPointer(url, parts.lpszPassword, parts.dwPasswordLength);
  checkPointer(url, parts.lpszUrlPath, parts.dwUrlPathLength);
  checkPointer(url, parts.lpszExtraInfo, parts.dwExtraInfoLength);
}

// Copies into buffers of the sizes the input chooses; ASan's guards catch any write past them,
// and a too small buffer must report the size it needs.
void crackIntoBuffers(const std::wstring& url, std::uint8_t sizes) {
  DWORD capacity = sizes % 48;
  std::vector<std::vector<WCHAR>> buffers(6, std::vector<WCHAR>(capacity == 0 ? 1 : capacity));
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  WCHAR** pointers[] = {&parts.lpszScheme, &parts.lpszHostName, &parts.lpszUserName,
                        &parts.lpszPassword, &parts.lpszUrlPath, &parts.lpszExtraInfo};
  DWORD* lengths[] = {&parts.dwSchemeLength, &parts.dwHostNameLength, &parts.dwUserNameLength,
                      &parts.dwPasswordLength, &parts.dwUrlPathLength, &parts.dwExtraInfoLength};
  for (std::size_t i = 0; i < 6; ++i) {
    *pointers[i] = buffers[i].data();
    *lengths[i] = capacity;
  }
  bool ok = WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts);
  DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  for (std::size_t i = 0; i < 6; ++i) {
    require(*pointers[i] == buffers[i].data(), "a caller's buffer stays the caller's");
    if (ok) {
      require(*lengths[i] < capacity && buffers[i][*lengths[i]] == L'\0', "a copy fits with its terminator");
    }
  }
  if (error == ERROR_INSUFFICIENT_BUFFER) {
    // Asking again with the reported sizes must succeed.
    URL_COMPONENTS retry{};
    retry.dwStructSize = sizeof(retry);
    std::vector<std::vector<WCHAR>> larger(6);
    WCHAR** retryPointers[] = {&retry.lpszScheme, &retry.lpszHostName, &retry.lpszUserName,
                               &retry.lpszPassword, &retry.lpszUrlPath, &retry.lpszExtraInfo};
    DWORD* retryLengths[] = {&retry.dwSchemeLength, &retry.dwHostNameLength, &retry.dwUserNameLength,
                             &retry.dwPasswordLength, &retry.dwUrlPathLength, &retry.dwExtraInfoLength};
    for (std::size_t i = 0; i < 6; ++i) {
      DWORD needed = *lengths[i] < capacity ? capacity : *lengths[i];
      larger[i].resize(needed);
      *retryPointers[i] = larger[i].data();
      *retryLengths[i] = needed;
    }
    require(WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &retry),
            "buffers of the reported sizes are enough");
  }
}

void checkPolicy(const std::wstring& url) {
  bool permitted = true;
  try {
    checkUrlPolicy(url, downloadSource());
  } catch (const Failure& failure) {
    permitted = false;
    require(failure.category == FailureCategory::UrlPolicy && !failure.retryable, "a refusal is category 6");
  }
  require(permitted == (url == downloadSource().downloadUrl), "only the download URL is permitted");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::uint8_t sizes = data[0];
  std::wstring url = fuzz::wideText(data + 1, size - 1);
  url = url.c_str();  // the policy and the split read NUL-terminated text
  crackAsPointers(url, 0);
  crackAsPointers(url, ICU_REJECT_USERPWD);
  crackIntoBuffers(url, sizes);
  checkPolicy(url);
  return 0;
}
