// GetSystemDirectoryW: the system directory where Windows keeps it on drive C:.
#include <cstring>

#include "platform/posix/files/w32_files.h"

namespace {

constexpr wchar_t systemDirectory[] = L"C:\\Windows\\system32";
constexpr UINT systemDirectoryLength = sizeof systemDirectory / sizeof systemDirectory[0] - 1;

}  // namespace

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  if (buffer == nullptr || size <= systemDirectoryLength) return systemDirectoryLength + 1;
  std::memcpy(buffer, systemDirectory, sizeof systemDirectory);
  return systemDirectoryLength;
}
