#include "src/cache/file_io.h"

#include "platform/win32.h"
#include "src/base/failure.h"

void seekChecked(HANDLE file, std::uint64_t offset) {
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file, distance, nullptr, FILE_BEGIN)) raiseLastError(FailureCategory::Local);
}

void writeAllChecked(HANDLE file, const void* data, DWORD size) {
  DWORD written = 0;
  if (!WriteFile(file, data, size, &written, nullptr)) raiseLastError(FailureCategory::Local);
  // A write that succeeds short leaves no error of its own; on a local disk it means the disk is full.
  if (written != size) raiseError(FailureCategory::Local, ERROR_HANDLE_DISK_FULL);
}

DWORD readSomeChecked(HANDLE file, void* data, DWORD size) {
  DWORD read = 0;
  if (!ReadFile(file, data, size, &read, nullptr)) raiseLastError(FailureCategory::Local);
  return read;
}
