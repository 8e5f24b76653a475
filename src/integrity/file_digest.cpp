// SHA-256 of a payload file through CNG, read once in 128 KiB blocks, with the caller's step
// before the first block and after each one.
#include "src/integrity/file_digest.h"

#include <cwchar>
#include <vector>

#include "platform/win32.h"
#include "src/base/unique_owner.h"
#include "src/cache/file_primitives.h"
#include "src/integrity/sha256_hash.h"

namespace quorvane {

namespace {

constexpr DWORD readBlockSize = 131072;

}  // namespace

FileDigest computeDigestOfOpenFile(HANDLE file, BlockStep step) {
  Sha256Hash hash;
  std::vector<UCHAR> block(readBlockSize);
  step(0);
  for (;;) {
    const DWORD bytesRead = readSomeChecked(file, block.data(), readBlockSize);
    if (bytesRead == 0) break;
    hash.add(block.data(), bytesRead);
    step(bytesRead);
  }
  return hash.finish();
}

FileDigest computeFileDigest(const std::wstring& path, std::uint64_t expectedSize, BlockStep step) {
  // Read sharing only: nobody can write the file while it is hashed.
  UniqueFileHandle file = openFileChecked(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
  if (getFileSizeChecked(file.get()) != expectedSize) return FileDigest();
  return computeDigestOfOpenFile(file.get(), step);
}

bool digestMatches(const FileDigest& digest, const std::wstring& expectedDigest) {
  return !digest.empty() && digest.size() == expectedDigest.size() &&
         _wcsicmp(digest.c_str(), expectedDigest.c_str()) == 0;
}

}  // namespace quorvane
