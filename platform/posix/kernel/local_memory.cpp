// LocalAlloc and LocalFree over the C heap: the platform hands out descriptors in such blocks.
#include <cstdlib>
#include <cstring>

#include "platform/posix/security/w32_security.h"

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  void* memory = std::malloc(bytes == 0 ? 1 : bytes);
  if (memory == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (flags & LMEM_ZEROINIT) std::memset(memory, 0, bytes);
  return memory;
}

HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}
