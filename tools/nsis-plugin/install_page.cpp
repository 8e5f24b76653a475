#include "tools/nsis-plugin/install_page.h"

#include <commctrl.h>

#include "tools/installer-client/progress_view.h"
#include "tools/nsis-plugin/wide_text.h"

namespace quorvane {

namespace {

// The controls of NSIS's install page (the inner dialog of the setup window).
constexpr int progressBarId = 1004;
constexpr int detailLineId = 1006;
constexpr wchar_t dialogClass[] = L"#32770";

constexpr int progressSteps = 1000;  // progressPermille()

// The page whose Cancel button is taken; the setup window's procedure runs on the setup's
// interface thread, the page lives on the thread that called the plugin.
std::atomic<InstallPage*> activePage{nullptr};
std::atomic<WNDPROC> setupProcedure{nullptr};  // the one the wrapper passes every message on to

}  // namespace

InstallPage::InstallPage(HWND setupWindow, HANDLE cancelEvent) : cancelEvent_(cancelEvent) {
  if (setupWindow == nullptr) return;
  HWND page = FindWindowExW(setupWindow, nullptr, dialogClass, nullptr);
  if (page == nullptr) return;
  HWND progressBar = GetDlgItem(page, progressBarId);
  HWND detailLine = GetDlgItem(page, detailLineId);
  if (progressBar == nullptr || detailLine == nullptr) return;  // some other page is shown
  setupWindow_ = setupWindow;
  progressBar_ = progressBar;
  detailLine_ = detailLine;
  PBRANGE range{};
  SendMessageW(progressBar_, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
  originalLow_ = range.iLow;
  originalHigh_ = range.iHigh;
  originalPosition_ = static_cast<int>(SendMessageW(progressBar_, PBM_GETPOS, 0, 0));
  SendMessageW(progressBar_, PBM_SETRANGE32, 0, progressSteps);
  SendMessageW(progressBar_, PBM_SETPOS, 0, 0);
  takeCancelButton();
}

InstallPage::~InstallPage() {
  if (progressBar_ == nullptr) return;
  giveBackCancelButton();
  SendMessageW(progressBar_, PBM_SETRANGE32, static_cast<WPARAM>(originalLow_), originalHigh_);
  SendMessageW(progressBar_, PBM_SETPOS, static_cast<WPARAM>(originalPosition_), 0);
}

void InstallPage::show(const ProgressLine& line) {
  if (progressBar_ == nullptr) return;
  SendMessageW(progressBar_, PBM_SETPOS, progressPermille(line), 0);
  // After a click the page says that the download is stopping, until the fetcher says it has.
  if (cancelClicked_ && line.stage != Stage::cancelled) return;
  showText(wideFromUtf8(formatDetailLine(line)));
}

void InstallPage::showText(const std::wstring& text) {
  if (detailLine_ != nullptr) SetWindowTextW(detailLine_, text.c_str());
}

// NSIS disables Cancel while it installs; during the download it is ours. The setup window
// receives the click (a WM_COMMAND from its child), so its procedure is wrapped for that time.
void InstallPage::takeCancelButton() {
  HWND cancelButton = GetDlgItem(setupWindow_, IDCANCEL);
  if (cancelButton == nullptr) return;
  InstallPage* none = nullptr;
  if (!activePage.compare_exchange_strong(none, this)) return;  // another download has it
  cancelButton_ = cancelButton;
  cancelWasEnabled_ = IsWindowEnabled(cancelButton_) != FALSE;
  setupProcedure = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(setupWindow_, GWLP_WNDPROC));
  SetWindowLongPtrW(setupWindow_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&setupWindowProcedure));
  EnableWindow(cancelButton_, TRUE);
}

void InstallPage::giveBackCancelButton() {
  if (cancelButton_ == nullptr) return;
  EnableWindow(cancelButton_, cancelWasEnabled_ ? TRUE : FALSE);
  activePage = nullptr;
  // Only our own wrapper is taken off: one that somebody else put on top of it meanwhile keeps
  // calling ours, which then passes everything on.
  if (GetWindowLongPtrW(setupWindow_, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&setupWindowProcedure)) {
    SetWindowLongPtrW(setupWindow_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(setupProcedure.load()));
  }
}

void InstallPage::onCancelClicked() {
  if (cancelClicked_.exchange(true)) return;
  SetEvent(cancelEvent_);
  EnableWindow(cancelButton_, FALSE);
  showText(L"Cancelling: waiting for the download to stop...");
}

LRESULT CALLBACK InstallPage::setupWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  InstallPage* page = activePage.load();
  if (page != nullptr && message == WM_COMMAND && LOWORD(wParam) == IDCANCEL && IsWindowEnabled(page->cancelButton_)) {
    page->onCancelClicked();
    return 0;
  }
  return CallWindowProcW(setupProcedure.load(), window, message, wParam, lParam);
}

}  // namespace quorvane
