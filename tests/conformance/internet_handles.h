// The three WinHTTP handles of one exchange in a probe, closed request first.
#pragma once

#include "platform/win32.h"

namespace probe {

struct InternetHandles {
  HINTERNET session = nullptr, connection = nullptr, request = nullptr;
  InternetHandles() = default;
  InternetHandles(const InternetHandles&) = delete;
  InternetHandles& operator=(const InternetHandles&) = delete;
  ~InternetHandles() {
    if (request) WinHttpCloseHandle(request);
    if (connection) WinHttpCloseHandle(connection);
    if (session) WinHttpCloseHandle(session);
  }
};

}  // namespace probe
