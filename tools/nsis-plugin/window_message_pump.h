// Waiting inside a setup's interface thread: the setup's windows keep answering while a plugin
// waits for its fetcher, and a WM_QUIT that arrives meanwhile reaches the loop that owns the thread.
#pragma once

#include "platform/win32.h"

namespace quorvane {

class WindowMessagePump {
 public:
  WindowMessagePump() = default;
  WindowMessagePump(const WindowMessagePump&) = delete;
  WindowMessagePump& operator=(const WindowMessagePump&) = delete;
  // Posts a WM_QUIT that was taken out of the queue again, for the loop that owns the thread.
  ~WindowMessagePump();

  // Waits until one of the `count` handles is signalled, handing on the thread's window messages
  // meanwhile; returns its index, or count when the wait fails.
  DWORD waitFor(const HANDLE* handles, DWORD count);

 private:
  void answerWindows();

  bool quitPosted_ = false;
  int quitCode_ = 0;
};

}  // namespace quorvane
