// setup_window: what an NSIS setup's install page shows, read from another process under Wine.
//
//   setup_window TITLE
//       finds the top-level window whose title begins with TITLE (NSIS adds the page's, as in
//       "Quorvane Setup: Installing") and that holds an install page, and prints
//         progress POSITION LOW HIGH
//         detail TEXT
//         cancel ENABLED X Y        (1 or 0, and the button's centre on the screen)
//         window X Y WIDTH HEIGHT   (the setup window on the screen)
//
// Exit 0; 1 when no such window is shown (yet); 2 for a bad command line.
#include <cstdio>
#include <cwchar>
#include <string>

#include "tests/wine/window_reading.h"

namespace {

// NSIS's install page: the inner dialog of the setup window, its bar and its detail line.
constexpr int progressBarId = 1004;
constexpr int detailLineId = 1006;

struct Search {
  const wchar_t* title;
  HWND setup = nullptr;
  HWND page = nullptr;
};

BOOL CALLBACK considerWindow(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<Search*>(context);
  wchar_t title[256];
  if (GetWindowTextW(window, title, 256) == 0 || std::wcsncmp(title, search->title, std::wcslen(search->title)) != 0) {
    return TRUE;
  }
  HWND page = FindWindowExW(window, nullptr, L"#32770", nullptr);
  if (page == nullptr || GetDlgItem(page, progressBarId) == nullptr) return TRUE;
  search->setup = window;
  search->page = page;
  return FALSE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const wchar_t* title = window_reading::titleArgument(argc, argv, "setup_window");
  if (title == nullptr) return 2;
  Search search{title};
  EnumWindows(considerWindow, reinterpret_cast<LPARAM>(&search));
  if (search.setup == nullptr) return 1;

  window_reading::printProgress(GetDlgItem(search.page, progressBarId));
  std::wstring detail = window_reading::textOf(GetDlgItem(search.page, detailLineId));
  std::printf("detail %s\n", window_reading::utf8(detail).c_str());
  window_reading::printButton("cancel", GetDlgItem(search.setup, IDCANCEL));
  RECT frame{};
  GetWindowRect(search.setup, &frame);
  std::printf("window %ld %ld %ld %ld\n", static_cast<long>(frame.left), static_cast<long>(frame.top),
              static_cast<long>(frame.right - frame.left), static_cast<long>(frame.bottom - frame.top));
  return 0;
}
