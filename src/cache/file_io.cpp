#include "src/cache/file_io.h"

#include "src/base/failure.h"
#include "src/base/failure_codes.h"

namespace {

[[noreturn]] void raiseLastError() { raiseLocalFailure(static_cast<std::int32_t>(GetLastError())); }

}  // namespace

void seekChecked(HANDLE file, std::uint64_t offset) {
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file, distance, nullptr, FILE_BEGIN)) raiseLastError();
}

void writeAllChecked(HANDLE file, const void* data, DWORD size) {
  DWORD written = 0;
  if (!WriteFile(file, data, size, &written, nullptr)) raiseLastError();
  // A write that succeeds short leaves no error of its own; on a local disk it means the disk is full.
  if (written != size) raiseLocalFailure(FailureCode::handleDiskFull);
}

DWORD readSomeChecked(HANDLE file, void* data, DWORD size) {
  DWORD read = 0;
  if (!ReadFile(file, data, size, &read, nullptr)) raiseLastError();
  return read;
}
