#include "src/cache/directory_chain.h"

#include <vector>

#include "platform/win32.h"
#include "src/base/failure.h"

namespace quorvane {

namespace {

constexpr std::size_t shortestDrivePath = 4;  // "C:\x"
constexpr DWORD refusedDirectoryAttributes = FILE_ATTRIBUTE_REPARSE_POINT;

}  // namespace

std::wstring getFullPath(const std::wstring& path) {
  DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) raiseLastError(FailureCategory::Local);
  std::vector<wchar_t> buffer(needed);
  DWORD written = GetFullPathNameW(path.c_str(), needed, buffer.data(), nullptr);
  if (written == 0) raiseLastError(FailureCategory::Local);
  return std::wstring(buffer.data());  // up to the first terminating zero
}

void requireRealDirectory(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) raiseLastError(FailureCategory::Local);
  if ((attributes & refusedDirectoryAttributes) != 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    raiseError(FailureCategory::Local, ERROR_ACCESS_DENIED);
  }
}

void requireDrivePathForm(const std::wstring& path) {
  if (path.size() < shortestDrivePath || path[1] != L':' || path[2] != L'\\' ||
      path.find(L':', 2) != std::wstring::npos) {
    raiseError(FailureCategory::Local, ERROR_BAD_PATHNAME);
  }
  std::wstring root = path.substr(0, 3);
  if (GetDriveTypeW(root.c_str()) != DRIVE_FIXED) raiseError(FailureCategory::Local, ERROR_BAD_PATHNAME);
}

void validateDirectoryChain(const std::wstring& path) {
  requireDrivePathForm(path);
  for (std::size_t i = 3; i < path.size(); ++i) {
    if (path[i] == L'\\') requireRealDirectory(path.substr(0, i));
  }
  requireRealDirectory(path);
}

}  // namespace quorvane
