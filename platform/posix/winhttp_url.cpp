// WinHttpCrackUrl.
#include "platform/posix/w32_winhttp.h"

BOOL WinHttpCrackUrl(LPCWSTR, DWORD, DWORD, LPURL_COMPONENTS) {
  SetLastError(ERROR_WINHTTP_INTERNAL_ERROR);  // not built yet
  return FALSE;
}
