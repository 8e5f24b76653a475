// Output helpers shared by the conformance probes: every probe prints one line per row of its
// table, "id|field|field...", in pure ASCII so that the Linux build and the Windows build
// under Wine can be compared byte for byte (apart from the CR of Windows text mode).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/win32.h"

namespace probe {

// UTF-16 text with '\', '|' and everything outside printable ASCII written as \uXXXX.
inline std::string printable(const WCHAR* text, std::size_t length) {
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    unsigned unit = static_cast<unsigned>(text[i]) & 0xFFFFu;
    if (unit >= 0x20 && unit < 0x7F && unit != '\\' && unit != '|') {
      out.push_back(static_cast<char>(unit));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04X", unit);
      out += escaped;
    }
  }
  return out;
}

inline std::string number(unsigned long long value) { return std::to_string(value); }

// Prints one row: its id, then the fields separated by '|'.
class Row {
 public:
  explicit Row(const char* id) : line_(id) {}
  Row& field(const std::string& text) {
    line_ += '|';
    line_ += text;
    return *this;
  }
  ~Row() {
    std::fputs(line_.c_str(), stdout);
    std::fputs("\n", stdout);
  }
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;

 private:
  std::string line_;
};

}  // namespace probe
