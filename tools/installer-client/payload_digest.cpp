#include "tools/installer-client/payload_digest.h"

#include "src/base/caller_contract.h"

namespace quorvane {

namespace {

// ASCII only: the C library's iswxdigit may take the digits of other scripts too.
bool isAsciiHexDigit(wchar_t c) {
  return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

}  // namespace

bool isPayloadDigest(std::wstring_view text) {
  if (text.size() != CachePlace::digestLength) return false;
  for (wchar_t c : text) {
    if (!isAsciiHexDigit(c)) return false;
  }
  return true;
}

}  // namespace quorvane
