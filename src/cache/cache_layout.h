// The protected machine-wide cache directory and the paths of its files.
#pragma once

#include <string>

namespace quorvane {

struct CacheLayout {
  std::wstring cacheDirectory;  // full-path form, no trailing backslash
  std::wstring statusFile;      // as the caller gave it
  std::wstring payloadPart;
  std::wstring payload7z;
  std::wstring payloadBin;
  std::wstring validatorFile;

  // The path of the file `name` (one of CacheFile) in the cache directory.
  std::wstring pathOf(const wchar_t* name) const;
};

// Accepts only the fixed location of the payload whose digest is `expectedDigest` and its status
// file, creates and checks the directory chain, and returns the layout of that directory. Raises
// Failure (5, ...).
CacheLayout resolveCacheLayout(const std::wstring& cacheDirArgument, const std::wstring& statusPathArgument,
                               const std::wstring& expectedDigest);

void createProtectedDirectory(const std::wstring& path);
void checkDirectoryProtection(const std::wstring& path);

}  // namespace quorvane
