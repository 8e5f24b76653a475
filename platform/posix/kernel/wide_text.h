// Conversions between the platform's UTF-16 code units (held in wchar_t) and UTF-8 byte strings.
//
// Unpaired surrogates are carried through as their three-byte generalised UTF-8 form, so that
// every UTF-16 string converts to bytes and back unchanged.
#pragma once

#include <string>
#include <string_view>

namespace w32 {

std::string toUtf8(std::wstring_view utf16);
std::wstring fromUtf8(std::string_view utf8);

// ASCII-only case folding, as the C locale does.
inline wchar_t foldAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

bool equalsIgnoringAsciiCase(std::wstring_view left, std::wstring_view right);

}  // namespace w32
