// The kernel object behind a process handle of CreateProcessW.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>

#include "platform/posix/kernel/kernel_object.h"

namespace w32 {

class ProcessObject : public KernelObject {
 public:
  ProcessObject() : KernelObject(ObjectKind::Process) {}
  ~ProcessObject() override;

  // WAIT_OBJECT_0 once the child has ended, WAIT_TIMEOUT before.
  DWORD wait(DWORD milliseconds);
  bool reap(bool block);

  pid_t pid = -1;
  int pidFd = -1;  // readable once the child has ended
  std::mutex mutex;
  bool ended = false;
  DWORD exitCode = 0;
  // Set by TerminateProcess: the exit code it gave, which the child's status then stands for.
  bool terminated = false;
  DWORD terminateCode = 0;
};

std::shared_ptr<ProcessObject> lookupProcess(HANDLE handle);

}  // namespace w32
