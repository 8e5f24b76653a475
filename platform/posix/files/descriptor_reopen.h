// Opening the very file that an O_PATH descriptor names, with real access.
#pragma once

#include <string>

namespace w32 {

// Through /proc/self/fd, so that no rename in between can swap the file; where /proc is not
// mounted, by name, accepted only when it is still the same file. -1 with errno on failure.
int reopenDescriptor(int pathFd, const std::string& hostPath, int flags);

}  // namespace w32
