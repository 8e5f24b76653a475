// SHA-256 of a payload file through CNG, read once in 128 KiB blocks, with the caller's step
// before the first block and after each one.
#include "src/integrity/file_digest.h"

#include <cwchar>
#include <vector>

#include "platform/win32.h"
#include "src/base/failure.h"
#include "src/base/unique_owner.h"
#include "src/cache/file_primitives.h"

namespace {

constexpr DWORD readBlockSize = 131072;
constexpr ULONG sha256Length = 32;

// The status of a failed CNG call says nothing the installer could act on.
void checkCng(NTSTATUS status) {
  if (status < 0) raiseError(FailureCategory::Local, ERROR_INVALID_FUNCTION);
}

FileDigest toLowerHex(const UCHAR* bytes, ULONG count) {
  static constexpr wchar_t digits[] = L"0123456789abcdef";
  FileDigest text;
  text.reserve(count * 2);
  for (ULONG i = 0; i < count; ++i) {
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace

FileDigest computeDigestOfOpenFile(HANDLE file, BlockStep step) {
  UniqueAlgorithmProvider algorithm;
  checkCng(BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0));

  DWORD objectLength = 0;
  ULONG propertyBytes = 0;
  checkCng(BCryptGetProperty(algorithm.get(), BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                             sizeof objectLength, &propertyBytes, 0));
  std::vector<UCHAR> hashObject(objectLength, 0);

  // Declared after the buffer and the provider: the hash is destroyed before either goes.
  UniqueHashHandle hash;
  checkCng(BCryptCreateHash(algorithm.get(), hash.put(), hashObject.data(), objectLength, nullptr, 0, 0));

  std::vector<UCHAR> block(readBlockSize);
  step(0);
  for (;;) {
    const DWORD bytesRead = readSomeChecked(file, block.data(), readBlockSize);
    if (bytesRead == 0) break;
    checkCng(BCryptHashData(hash.get(), block.data(), bytesRead, 0));
    step(bytesRead);
  }

  UCHAR digest[sha256Length];
  checkCng(BCryptFinishHash(hash.get(), digest, sha256Length, 0));
  return toLowerHex(digest, sha256Length);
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
