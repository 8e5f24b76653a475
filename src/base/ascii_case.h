// Comparison with only the ASCII letters folded, as HTTP and DNS compare names.
#pragma once

#include <string_view>

namespace quorvane {

inline wchar_t foldAsciiLetter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + (L'a' - L'A')) : c;
}

inline bool equalsIgnoringAsciiCase(std::wstring_view left, std::wstring_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (foldAsciiLetter(left[i]) != foldAsciiLetter(right[i])) return false;
  }
  return true;
}

}  // namespace quorvane
