// Owners of the client's handles and shell allocations. The client stands on the Windows API
// alone, so that an installer can take these files as they are.
#pragma once

#include <memory>

#include "platform/win32.h"

namespace quorvane {

struct KernelHandleCloser {
  void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};

// A process or a pipe end: kernel handles whose failure value is null.
using UniqueKernelHandle = std::unique_ptr<void, KernelHandleCloser>;

struct CoTaskMemoryFreer {
  void operator()(PWSTR text) const noexcept { CoTaskMemFree(text); }
};

using UniqueCoTaskText = std::unique_ptr<WCHAR, CoTaskMemoryFreer>;

}  // namespace quorvane
