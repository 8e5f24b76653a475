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

#include "platform/win32.h"
// After windows.h, which it needs.
#include <commctrl.h>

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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: setup_window TITLE\n", stderr);
    return 2;
  }
  Search search{argv[1]};
  EnumWindows(considerWindow, reinterpret_cast<LPARAM>(&search));
  if (search.setup == nullptr) return 1;

  HWND bar = GetDlgItem(search.page, progressBarId);
  std::printf("progress %ld %ld %ld\n", static_cast<long>(SendMessageW(bar, PBM_GETPOS, 0, 0)),
              static_cast<long>(SendMessageW(bar, PBM_GETRANGE, TRUE, 0)),
              static_cast<long>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0)));
  wchar_t detail[1024] = L"";
  GetWindowTextW(GetDlgItem(search.page, detailLineId), detail, 1024);
  std::printf("detail %s\n", utf8(detail).c_str());
  HWND cancel = GetDlgItem(search.setup, IDCANCEL);
  RECT box{};
  GetWindowRect(cancel, &box);
  std::printf("cancel %d %ld %ld\n", IsWindowEnabled(cancel) ? 1 : 0, static_cast<long>((box.left + box.right) / 2),
              static_cast<long>((box.top + box.bottom) / 2));
  RECT frame{};
  GetWindowRect(search.setup, &frame);
  std::printf("window %ld %ld %ld %ld\n", static_cast<long>(frame.left), static_cast<long>(frame.top),
              static_cast<long>(frame.right - frame.left), static_cast<long>(frame.bottom - frame.top));
  return 0;
}
