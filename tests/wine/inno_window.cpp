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

#include "tests/wine/window_reading.h"

namespace {

using window_reading::textOf;
using window_reading::utf8;

bool endsWith(const wchar_t* text, const wchar_t* ending) {
  std::size_t length = std::wcslen(text);
  std::size_t endingLength = std::wcslen(ending);
  return length >= endingLength && _wcsicmp(text + length - endingLength, ending) == 0;
}

BOOL CALLBACK printControl(HWND control, LPARAM) {
  if (!IsWindowVisible(control)) return TRUE;
  wchar_t kind[256] = L"";
  GetClassNameW(control, kind, 256);
  if (endsWith(kind, L"ProgressBar") || endsWith(kind, L"progress32")) {
    window_reading::printProgress(control);
  } else if (endsWith(kind, L"Button")) {
    window_reading::printButton("button", control, " " + utf8(textOf(control)));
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
  const wchar_t* title = window_reading::titleArgument(argc, argv, "inno_window");
  if (title == nullptr) return 2;
  Search search{title};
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
