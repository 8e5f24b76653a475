// inno_window: what an Inno Setup wizard shows, read from another process under Wine.
//
//   inno_window TITLE
//       finds the visible top-level window whose title begins with TITLE (Inno Setup's wizard
//       is "Setup - <AppName> version <AppVersion>") and prints, of its visible controls,
//         window X Y WIDTH HEIGHT        (the wizard's client area on the screen: with no window
//                                         manager, as under Xvfb, no frame is drawn around it)
//         progress POSITION LOW HIGH     (each progress bar)
//         text TEXT                      (each text that is not a button's)
//         button ENABLED X Y TEXT        (each button: 1 or 0, its centre on the screen, its caption)
//
// Exit 0; 1 when no such window is shown (yet), with the titles of those shown on standard error; 2 for a bad command line. Inno Setup's controls
// are Delphi classes around the common controls (TNewProgressBar, TNewButton, TNewStaticText):
// they are told apart by the class name's ending.
#include <cstdio>
#include <cwchar>
#include <string>

#include "platform/win32.h"
// After windows.h, which it needs.
#include <commctrl.h>

namespace {

bool endsWith(const wchar_t* text, const wchar_t* ending) {
  std::size_t length = std::wcslen(text);
  std::size_t endingLength = std::wcslen(ending);
  return length >= endingLength && _wcsicmp(text + length - endingLength, ending) == 0;
}

std::string utf8(const std::wstring& text) {
  int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                   nullptr);
  std::string bytes(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), length, nullptr,
                        nullptr);
  }
  return bytes;
}

std::wstring textOf(HWND window) {
  wchar_t text[1024] = L"";
  GetWindowTextW(window, text, 1024);
  return text;
}

BOOL CALLBACK printControl(HWND control, LPARAM) {
  if (!IsWindowVisible(control)) return TRUE;
  wchar_t kind[256] = L"";
  GetClassNameW(control, kind, 256);
  if (endsWith(kind, L"ProgressBar") || endsWith(kind, L"progress32")) {
    std::printf("progress %ld %ld %ld\n", static_cast<long>(SendMessageW(control, PBM_GETPOS, 0, 0)),
                static_cast<long>(SendMessageW(control, PBM_GETRANGE, TRUE, 0)),
                static_cast<long>(SendMessageW(control, PBM_GETRANGE, FALSE, 0)));
  } else if (endsWith(kind, L"Button")) {
    RECT box{};
    GetWindowRect(control, &box);
    std::printf("button %d %ld %ld %s\n", IsWindowEnabled(control) ? 1 : 0,
                static_cast<long>((box.left + box.right) / 2), static_cast<long>((box.top + box.bottom) / 2),
                utf8(textOf(control)).c_str());
  } else if (endsWith(kind, L"StaticText") || endsWith(kind, L"Static") || endsWith(kind, L"Label")) {
    std::wstring text = textOf(control);
    if (!text.empty()) std::printf("text %s\n", utf8(text).c_str());
  }
  return TRUE;
}

struct Search {
  const wchar_t* title;
  HWND wizard = nullptr;
};

BOOL CALLBACK considerWindow(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<Search*>(context);
  if (!IsWindowVisible(window) || textOf(window).rfind(search->title, 0) != 0) return TRUE;
  search->wizard = window;
  return FALSE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: inno_window TITLE\n", stderr);
    return 2;
  }
  Search search{argv[1]};
  EnumWindows(considerWindow, reinterpret_cast<LPARAM>(&search));
  if (search.wizard == nullptr) {
    EnumWindows(
        [](HWND window, LPARAM) -> BOOL {
          if (IsWindowVisible(window)) std::fprintf(stderr, "shown: %s\n", utf8(textOf(window)).c_str());
          return TRUE;
        },
        0);
    return 1;
  }
  RECT client{};
  GetClientRect(search.wizard, &client);
  POINT origin{0, 0};
  ClientToScreen(search.wizard, &origin);
  std::printf("window %ld %ld %ld %ld\n", static_cast<long>(origin.x), static_cast<long>(origin.y),
              static_cast<long>(client.right), static_cast<long>(client.bottom));
  EnumChildWindows(search.wizard, printControl, 0);
  return 0;
}
