// Narrowing UTF-16 text that must be printable ASCII, as header values and the digest are.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// One byte per code unit when every unit is printable ASCII; otherwise empty.
inline std::string toPrintableAscii(std::wstring_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (wchar_t unit : text) {
    if (unit < 0x20 || unit > 0x7E) return {};  // the whole value goes, not just the character
    bytes.push_back(static_cast<char>(unit));
  }
  return bytes;
}

}  // namespace quorvane
