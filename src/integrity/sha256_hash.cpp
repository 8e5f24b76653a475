// SHA-256 through CNG, the one hash of the program and of its callers.
#include "src/integrity/sha256_hash.h"

#include <algorithm>

#include "src/base/failure.h"

namespace quorvane {

namespace {

constexpr ULONG sha256Length = 32;
// BCryptHashData takes a ULONG count: larger pieces go in parts.
constexpr std::size_t largestPiece = 1u << 30;

// The status of a failed CNG call says nothing the installer could act on.
void checkCng(NTSTATUS status) {
  if (status < 0) raiseError(FailureCategory::Local, ERROR_INVALID_FUNCTION);
}

std::wstring toLowerHex(const UCHAR* bytes, ULONG count) {
  static constexpr wchar_t digits[] = L"0123456789abcdef";
  std::wstring text;
  text.reserve(count * 2);
  for (ULONG i = 0; i < count; ++i) {
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace

Sha256Hash::Sha256Hash() {
  checkCng(BCryptOpenAlgorithmProvider(algorithm_.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0));
  DWORD objectLength = 0;
  ULONG propertyBytes = 0;
  checkCng(BCryptGetProperty(algorithm_.get(), BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                             sizeof objectLength, &propertyBytes, 0));
  hashObject_.assign(objectLength, 0);
  checkCng(BCryptCreateHash(algorithm_.get(), hash_.put(), hashObject_.data(), objectLength, nullptr, 0, 0));
}

void Sha256Hash::add(const void* bytes, std::size_t count) {
  auto* next = static_cast<const UCHAR*>(bytes);
  while (count > 0) {
    const std::size_t piece = std::min(count, largestPiece);
    checkCng(BCryptHashData(hash_.get(), const_cast<PUCHAR>(next), static_cast<ULONG>(piece), 0));
    next += piece;
    count -= piece;
  }
}

std::wstring Sha256Hash::finish() {
  UCHAR digest[sha256Length];
  checkCng(BCryptFinishHash(hash_.get(), digest, sha256Length, 0));
  return toLowerHex(digest, sha256Length);
}

}  // namespace quorvane
