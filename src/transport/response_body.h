// The body of one response, read in blocks under the body time limit.
#pragma once

#include "platform/win32.h"

class ResponseBody {
 public:
  // The body's clock starts here, when its reading begins.
  explicit ResponseBody(HINTERNET request);

  // Reads up to `size` bytes and returns how many arrived, 0 at the end of the body. Raises
  // Failure (Network, ERROR_TIMEOUT, retryable) once the body has taken longer than 30 minutes,
  // and (Network, the read's error, retryable) when WinHttpReadData fails.
  DWORD read(void* buffer, DWORD size);

 private:
  HINTERNET request_;
  ULONGLONG startTick_;
};
