// An incremental SHA-256 through CNG: bytes added in pieces, the digest as lowercase hex.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "src/base/unique_owner.h"

namespace quorvane {

class Sha256Hash {
 public:
  Sha256Hash();  // raises Failure (5) when CNG refuses
  void add(const void* bytes, std::size_t count);
  // 64 lowercase hexadecimal characters; the hash takes nothing more after it.
  std::wstring finish();

 private:
  UniqueAlgorithmProvider algorithm_;
  std::vector<UCHAR> hashObject_;
  // Declared after the buffer and the provider: the hash is destroyed before either goes.
  UniqueHashHandle hash_;
};

}  // namespace quorvane
