// The cache directory: accepted only at its fixed place under ProgramData, created with a
// descriptor that lets only SYSTEM and Administrators change it, and checked on every run.
#include "src/cache/cache_layout.h"

#include <optional>

#include "platform/win32.h"
#include "src/base/failure.h"
#include "src/cache/cache_files.h"
#include "src/cache/cache_place.h"
#include "src/cache/directory_chain.h"
#include "src/cache/directory_descriptor.h"
#include "src/cache/directory_protection.h"
#include "src/cache/file_primitives.h"
#include "src/cache/protected_descriptor.h"

namespace quorvane {

namespace {


bool sameIgnoringCase(const std::wstring& left, const std::wstring& right) {
  return _wcsicmp(left.c_str(), right.c_str()) == 0;
}

}  // namespace

std::wstring CacheLayout::pathOf(const wchar_t* name) const { return joinPath(cacheDirectory, name); }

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

CacheLayout resolveCacheLayout(const std::wstring& cacheDirArgument, const std::wstring& statusPathArgument,
                               const std::wstring& expectedDigest) {
  std::wstring cacheDirectory = getFullPath(cacheDirArgument);

  std::optional<CachePlacePaths> place = cachePlaceFor(expectedDigest);
  if (!place) raiseError(FailureCategory::Local, ERROR_PATH_NOT_FOUND);
  if (!sameIgnoringCase(cacheDirectory, place->cacheDirectory)) raiseError(FailureCategory::Local, ERROR_BAD_PATHNAME);

  validateDirectoryChain(place->programData);
  createProtectedDirectory(place->companyFolder);
  createProtectedDirectory(place->storeFolder);
  createProtectedDirectory(cacheDirectory);
  validateDirectoryChain(cacheDirectory);

  if (!sameIgnoringCase(getFullPath(statusPathArgument), joinPath(cacheDirectory, CacheFile::status))) {
    raiseError(FailureCategory::Local, ERROR_BAD_PATHNAME);
  }

  CacheLayout layout;
  layout.cacheDirectory = cacheDirectory;
  layout.statusFile = statusPathArgument;
  layout.payloadPart = layout.pathOf(CacheFile::payloadPart);
  layout.payload7z = layout.pathOf(CacheFile::payload7z);
  layout.payloadBin = layout.pathOf(CacheFile::payloadBin);
  layout.validatorFile = layout.pathOf(CacheFile::validator);
  return layout;
}

}  // namespace quorvane
