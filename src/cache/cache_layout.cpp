// The cache directory: accepted only at its fixed place under ProgramData, created with a
// descriptor that lets only SYSTEM and Administrators change it, and checked on every run.
#include "src/cache/cache_layout.h"

#include <vector>

#include "platform/win32.h"
#include "src/base/caller_contract.h"
#include "src/base/failure.h"
#include "src/base/no_destructor.h"
#include "src/base/unique_owner.h"
#include "src/cache/cache_files.h"
#include "src/cache/directory_descriptor.h"
#include "src/cache/directory_protection.h"
#include "src/cache/file_primitives.h"
#include "src/cache/protected_descriptor.h"
#include "src/payload/download_source.h"

namespace {

constexpr std::size_t shortestDrivePath = 4;  // "C:\x"
constexpr DWORD refusedDirectoryAttributes = FILE_ATTRIBUTE_REPARSE_POINT;

bool sameIgnoringCase(const std::wstring& left, const std::wstring& right) {
  return _wcsicmp(left.c_str(), right.c_str()) == 0;
}

std::wstring programDataFolder() {
  UniqueCoTaskMemory path;  // freed even when the call fails
  HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, path.put());
  if (FAILED(result)) raiseError(FailureCategory::Local, ERROR_PATH_NOT_FOUND);
  return std::wstring(path.get());
}

// A real directory: readable attributes, no reparse point, the directory bit set.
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

}  // namespace

CacheLayout& cacheLayout() {
  static NoDestructor<CacheLayout> layout;
  return *layout;
}

std::wstring cachePath(const wchar_t* name) { return joinPath(cacheLayout().cacheDirectory, name); }

std::wstring getFullPath(const std::wstring& path) {
  DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) raiseLastError(FailureCategory::Local);
  std::vector<wchar_t> buffer(needed);
  DWORD written = GetFullPathNameW(path.c_str(), needed, buffer.data(), nullptr);
  if (written == 0) raiseLastError(FailureCategory::Local);
  return std::wstring(buffer.data());  // up to the first terminating zero
}

void validateDirectoryChain(const std::wstring& path) {
  requireDrivePathForm(path);
  for (std::size_t i = 3; i < path.size(); ++i) {
    if (path[i] == L'\\') requireRealDirectory(path.substr(0, i));
  }
  requireRealDirectory(path);
}

void createProtectedDirectory(const std::wstring& path) {
  SECURITY_ATTRIBUTES attributes = protectedAttributes();
  if (!CreateDirectoryW(path.c_str(), &attributes) && GetLastError() != ERROR_ALREADY_EXISTS) {
    raiseLastError(FailureCategory::Local);
  }
  requireRealDirectory(path);
  checkDirectoryProtection(path);
}

void checkDirectoryProtection(const std::wstring& path) {
  DirectoryDescriptor read = readDirectoryDescriptor(path);
  if (!grantsControlOnlyToAdministrators(read.owner, read.dacl)) {
    raiseError(FailureCategory::Local, ERROR_ACCESS_DENIED);
  }
}

void resolveCacheLayout(const std::wstring& cacheDirArgument, const std::wstring& statusPathArgument) {
  CacheLayout& layout = cacheLayout();
  layout.resolved = false;
  std::wstring cacheDirectory = getFullPath(cacheDirArgument);

  std::wstring company = joinPath(programDataFolder(), CachePlace::companyDirectory);
  std::wstring store = joinPath(company, CachePlace::storeDirectory);
  std::wstring expected = joinPath(store, downloadSource().expectedDigest);
  if (!sameIgnoringCase(cacheDirectory, expected)) raiseError(FailureCategory::Local, ERROR_BAD_PATHNAME);

  validateDirectoryChain(company.substr(0, company.rfind(L'\\')));
  createProtectedDirectory(company);
  createProtectedDirectory(store);
  createProtectedDirectory(cacheDirectory);
  validateDirectoryChain(cacheDirectory);

  if (!sameIgnoringCase(getFullPath(statusPathArgument), joinPath(cacheDirectory, CacheFile::status))) {
    raiseError(FailureCategory::Local, ERROR_BAD_PATHNAME);
  }

  layout.cacheDirectory = cacheDirectory;
  layout.statusFile = statusPathArgument;
  layout.payloadPart = cachePath(CacheFile::payloadPart);
  layout.payload7z = cachePath(CacheFile::payload7z);
  layout.payloadBin = cachePath(CacheFile::payloadBin);
  layout.validatorFile = cachePath(CacheFile::validator);
  layout.resolved = true;
}
