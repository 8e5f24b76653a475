/* The control: imports WINHTTP.dll and bcrypt.dll plainly, as the Windows programs once did, so
 * that the loader resolves both before main, searching the program's folder first. */
#include <windows.h>
#include <winhttp.h>
#include <bcrypt.h>

int main(void) {
  HINTERNET session = WinHttpOpen(L"control", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  if (session != NULL) WinHttpCloseHandle(session);
  UCHAR byte;
  return BCryptGenRandom(NULL, &byte, 1, BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0 ? 0 : 1;
}
