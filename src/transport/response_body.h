// The body of one response, read in blocks under the body time limit.
#pragma once

#include "platform/win32.h"

namespace quorvane {

class ResponseBody {
 public:
  // The body's clock starts here, when its reading begins.
  explicit ResponseBody(HINTERNET request);

  // Reads up to `size` bytes of what has arrived, waiting only while nothing has, and returns
  // how many, 0 at the end of the body. Raises
  // Failure (Network, ERROR_TIMEOUT, retryable) once the body has taken longer than 30 minutes,
  // and (Network, the call's error, retryable) when WinHTTP fails.
  DWORD read(void* buffer, DWORD size);

 private:
  HINTERNET request_;
  ULONGLONG startTick_;
};

}  // namespace quorvane
