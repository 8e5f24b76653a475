// How CreateProcessW starts a child: what it runs, which descriptors it holds, and when it starts.
#pragma once

#include <string>
#include <vector>

#include "platform/posix/process/w32_process.h"

namespace w32 {

struct ChildPlan {
  std::string program;
  std::vector<std::string> arguments;
  bool useStandardHandles = false;
  int standardFds[3] = {-1, -1, -1};  // for 0, 1 and 2; -1 is /dev/null
  std::vector<int> inheritedFds;      // stay open in the child at their numbers
  bool keepProcessDescriptors = false;  // the descriptors the process itself inherited open
  bool newProcessGroup = false;
  bool suspended = false;
  std::string workingDirectory;  // a host directory, or empty for the caller's
};

// Which handles the child inherits, by CreateProcessW's rules; false with the last error set
// when the handle list names a handle that is not open or not inheritable.
bool planHandles(bool inheritHandles, DWORD creationFlags, const STARTUPINFOW& startup, ChildPlan& plan);

// Starts the child and fills in its handles; false with the last error set.
bool startChild(const ChildPlan& plan, PROCESS_INFORMATION& information);

}  // namespace w32
