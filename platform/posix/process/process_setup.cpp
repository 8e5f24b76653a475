// Process set-up calls. Linux has no DLL search path, error dialogs or console code pages:
// the calls accept their documented arguments and change nothing.
#include "platform/posix/kernel/w32_base.h"

namespace {
UINT currentErrorMode = 0;
}

BOOL SetDefaultDllDirectories(DWORD directoryFlags) {
  if (directoryFlags == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

UINT SetErrorMode(UINT mode) {
  UINT previous = currentErrorMode;
  currentErrorMode = mode;
  return previous;
}

BOOL SetConsoleOutputCP(UINT codePageId) {
  if (codePageId == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}
