// The kernel object behind the thread handle of CreateProcessW: the child's one thread.
#pragma once

#include <unistd.h>

#include <mutex>

#include "platform/posix/kernel/kernel_object.h"

namespace w32 {

// A CREATE_SUSPENDED child waits for a byte (or the end) of resumeFd's pipe before its program
// starts.
struct ThreadObject : KernelObject {
  ThreadObject() : KernelObject(ObjectKind::Thread) {}
  ~ThreadObject() override {
    if (resumeFd >= 0) close(resumeFd);
  }
  std::mutex mutex;
  int resumeFd = -1;
};

}  // namespace w32
