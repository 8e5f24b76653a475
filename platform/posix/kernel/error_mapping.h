// The one table that turns an errno value into the Windows error code of the same failure.
// Every area of the platform sets its last error through it.
#pragma once

#include "platform/posix/kernel/w32_base.h"

namespace w32 {

// The Windows error for a failed POSIX call. ENOENT becomes ERROR_FILE_NOT_FOUND: callers that
// know a directory above the name was missing report ERROR_PATH_NOT_FOUND themselves.
DWORD windowsErrorFromErrno(int error);

// Sets the last error from errno (or from the given value) and returns FALSE, so that a failing
// call can end with `return failFromErrno();`.
BOOL failFromErrno();
BOOL failFromErrno(int error);

// Sets the last error and returns FALSE.
BOOL failWith(DWORD windowsError);

}  // namespace w32
