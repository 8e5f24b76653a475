// The URL policy: only the build-time download URL, exactly as written, is permitted.
#pragma once

#include <string>

#include "platform/win32.h"
#include "src/payload/download_source.h"

namespace quorvane {

struct UrlParts {
  INTERNET_SCHEME scheme = 0;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring objectName;  // URL path followed by any query and fragment
};

// Raises Failure (6, ...) unless the URL is the download URL of `source`.
void checkUrlPolicy(const std::wstring& url, const DownloadSource& source);

// Splits the download URL of `source` for an HTTP session; raises Failure (5, ...) if it cannot.
UrlParts splitDownloadUrl(const DownloadSource& source);

}  // namespace quorvane
