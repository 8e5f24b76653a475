// Turning fuzzer bytes into the UTF-16 text that the product and the POSIX platform take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/kernel/wide_text.h"

namespace fuzz {

// The first byte chooses the reading of the rest: odd means raw little-endian UTF-16 code units
// (lone surrogates and NULs included), even means UTF-8, which lets the seeds stay readable and
// the mutator work on ASCII words.
inline std::wstring wideText(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  const std::uint8_t* rest = data + 1;
  std::size_t restSize = size - 1;
  if ((data[0] & 1) == 0) return w32::fromUtf8(std::string(reinterpret_cast<const char*>(rest), restSize));
  std::wstring text;
  for (std::size_t i = 0; i + 1 < restSize; i += 2) {
    text.push_back(static_cast<wchar_t>(rest[i] | (rest[i + 1] << 8)));
  }
  return text;
}

// The text cut at each NUL into the pieces between, the empty ones included.
inline std::vector<std::wstring> splitAtNul(const std::wstring& text) {
  std::vector<std::wstring> pieces(1);
  for (wchar_t c : text) {
    if (c == L'\0') {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(c);
    }
  }
  return pieces;
}

}  // namespace fuzz
