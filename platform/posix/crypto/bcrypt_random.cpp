// BCryptGenRandom over the kernel's random source.
#include <sys/random.h>

#include <cerrno>

#include "platform/posix/crypto/w32_bcrypt.h"

NTSTATUS BCryptGenRandom(BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG bufferLength, ULONG flags) {
  if (algorithm != nullptr || flags != BCRYPT_USE_SYSTEM_PREFERRED_RNG || (buffer == nullptr && bufferLength > 0)) {
    return STATUS_INVALID_PARAMETER;
  }
  ULONG filled = 0;
  while (filled < bufferLength) {
    ssize_t got = getrandom(buffer + filled, bufferLength - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return STATUS_UNSUCCESSFUL;
    }
    filled += static_cast<ULONG>(got);
  }
  return STATUS_SUCCESS;
}
