#include "tools/nsis-plugin/window_message_pump.h"

namespace quorvane {

WindowMessagePump::~WindowMessagePump() {
  if (quitPosted_) PostQuitMessage(quitCode_);
}

DWORD WindowMessagePump::waitFor(const HANDLE* handles, DWORD count) {
  for (;;) {
    DWORD woken = MsgWaitForMultipleObjects(count, handles, FALSE, INFINITE, QS_ALLINPUT);
    if (woken == WAIT_OBJECT_0 + count) {
      answerWindows();
    } else if (woken < WAIT_OBJECT_0 + count) {
      return woken - WAIT_OBJECT_0;
    } else {
      return count;
    }
  }
}

void WindowMessagePump::answerWindows() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      quitPosted_ = true;
      quitCode_ = static_cast<int>(message.wParam);
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace quorvane
