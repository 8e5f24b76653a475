// Calls of the platform beyond the Windows API, for the tools that stand where the installer
// stands (tools/w32ctl): a name that outlives its creator, and its removal.
#pragma once

#include "platform/posix/kernel/w32_base.h"

namespace w32 {

// The event's name stays after its last handle closes, until deleteEventName. FALSE with
// ERROR_INVALID_HANDLE for a handle that is not a named event's.
BOOL keepEventName(HANDLE event);

// Removes the name: later opens fail with ERROR_FILE_NOT_FOUND; open handles keep the object.
BOOL deleteEventName(LPCWSTR name);

}  // namespace w32
