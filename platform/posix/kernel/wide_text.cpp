/*
 * Converts between UTF-8 and wide strings that hold one UTF-16 code unit per element, and compares
 * wide text with ASCII case folded. Both directions go through code points: toUtf8 joins surrogate
 * pairs before encoding, and fromUtf8 splits large code points into pairs again. Neither reports
 * an error: malformed UTF-8 turns into U+FFFD, while an unpaired surrogate is carried through as a
 * three-byte sequence.
 */
#include "platform/posix/kernel/wide_text.h"

#include <cstdint>

#include "platform/posix/kernel/w32_base.h"

namespace w32 {

namespace {

void appendCodePoint(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// 0x1F600 less 0x10000 is 0xF600, whose upper and lower ten bits give the pair 0xD83D, 0xDE00.
void appendUnit(std::wstring& out, std::uint32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<wchar_t>(cp));
  }
}

}  // namespace

std::string toUtf8(std::wstring_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    std::uint32_t unit = static_cast<std::uint32_t>(utf16[i]) & 0xFFFF;
    // A high surrogate that is last, or has no low surrogate after it, falls through and is
    // encoded on its own.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < utf16.size()) {
      std::uint32_t next = static_cast<std::uint32_t>(utf16[i + 1]) & 0xFFFF;
      if (next >= 0xDC00 && next < 0xE000) {
        appendCodePoint(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    appendCodePoint(out, unit);
  }
  return out;
}

std::wstring fromUtf8(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    unsigned char lead = static_cast<unsigned char>(utf8[i]);
    std::size_t extra = 0;
    std::uint32_t cp = lead;
    // 0xC0 and 0xC1 could only begin overlong forms, so two-byte sequences need no range check
    // later.
    if (lead >= 0xC2 && lead < 0xE0) {
      extra = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      extra = 2;
      cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF5) {
      extra = 3;
      cp = lead & 0x07;
    } else if (lead >= 0x80) {
      extra = SIZE_MAX;
    }
    // Since i is below the size, the subtraction cannot wrap; a sequence cut off by the end of the
    // text is invalid.
    bool valid = extra != SIZE_MAX && utf8.size() - i > extra;
    for (std::size_t k = 1; valid && k <= extra; ++k) {
      unsigned char c = static_cast<unsigned char>(utf8[i + k]);
      valid = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Refuses overlong forms and values past the last code point.
    if (valid && extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) valid = false;
    if (valid && extra == 2 && cp < 0x800) valid = false;
    if (!valid) {
      out.push_back(static_cast<wchar_t>(0xFFFD));
      // Skips just one byte, so decoding resumes at the next possible lead: E2 82 41 gives U+FFFD
      // twice, then "A".
      ++i;
      continue;
    }
    appendUnit(out, cp);
    i += extra + 1;
  }
  return out;
}

bool equalsIgnoringAsciiCase(std::wstring_view left, std::wstring_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (foldAscii(left[i]) != foldAscii(right[i])) return false;
  }
  return true;
}

}  // namespace w32

int _wcsicmp(const wchar_t* left, const wchar_t* right) {
  for (;; ++left, ++right) {
    int a = static_cast<int>(w32::foldAscii(*left));
    int b = static_cast<int>(w32::foldAscii(*right));
    if (a != b) return a < b ? -1 : 1;
    // Reached only when both elements are equal, so zero here means that both strings ended
    // together.
    if (a == 0) return 0;
  }
}
