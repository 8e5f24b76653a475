// The install page of a running setup, driven during one download: its progress bar, its detail
// line and its Cancel button, which signals the cancel event. A setup without a window (silent,
// /S) or a call from outside the install page has no page: then nothing is shown and the
// download runs the same.
#pragma once

#include <atomic>
#include <string>

#include "platform/win32.h"
#include "src/base/progress_line.h"

namespace quorvane {

class InstallPage {
 public:
  // setupWindow: the window that NSIS hands to the plugin (null when silent). Takes over the
  // Cancel button until destroyed; only one page at a time.
  InstallPage(HWND setupWindow, HANDLE cancelEvent);
  ~InstallPage();
  InstallPage(const InstallPage&) = delete;
  InstallPage& operator=(const InstallPage&) = delete;

  // Both may be called from any thread of the setup.
  void show(const ProgressLine& line);
  void showText(const std::wstring& text);

 private:
  static LRESULT CALLBACK setupWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void takeCancelButton();
  void giveBackCancelButton();
  void onCancelClicked();

  HWND setupWindow_ = nullptr;
  HWND progressBar_ = nullptr;
  HWND detailLine_ = nullptr;
  HWND cancelButton_ = nullptr;
  HANDLE cancelEvent_;
  int originalLow_ = 0;
  int originalHigh_ = 0;
  int originalPosition_ = 0;
  bool cancelWasEnabled_ = false;
  std::atomic<bool> cancelClicked_{false};
};

}  // namespace quorvane
