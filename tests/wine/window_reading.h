// What the window readers of the setup tests (setup_window, inno_window) share: the command line,
// texts as UTF-8, and the lines they print of a progress bar and a button.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/win32.h"
// After windows.h, which it needs.
#include <commctrl.h>

namespace window_reading {

// The TITLE of "PROGRAM TITLE", or nullptr (with the usage on standard error) for another command line.
inline const wchar_t* titleArgument(int argc, wchar_t** argv, const char* program) {
  if (argc == 2) return argv[1];
  std::fprintf(stderr, "usage: %s TITLE\n", program);
  return nullptr;
}

inline std::string utf8(const std::wstring& text) {
  int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                   nullptr);
  std::string bytes(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), length, nullptr,
                        nullptr);
  }
  return bytes;
}

inline std::wstring textOf(HWND window) {
  wchar_t text[1024] = L"";
  GetWindowTextW(window, text, 1024);
  return text;
}

// "progress POSITION LOW HIGH"
inline void printProgress(HWND bar) {
  std::printf("progress %ld %ld %ld\n", static_cast<long>(SendMessageW(bar, PBM_GETPOS, 0, 0)),
              static_cast<long>(SendMessageW(bar, PBM_GETRANGE, TRUE, 0)),
              static_cast<long>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0)));
}

// "NAME ENABLED X Y" and then `after`: 1 or 0, and the button's centre on the screen.
inline void printButton(const char* name, HWND button, const std::string& after = "") {
  RECT box{};
  GetWindowRect(button, &box);
  std::printf("%s %d %ld %ld%s\n", name, IsWindowEnabled(button) ? 1 : 0,
              static_cast<long>((box.left + box.right) / 2), static_cast<long>((box.top + box.bottom) / 2),
              after.c_str());
}

}  // namespace window_reading
