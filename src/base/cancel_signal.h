// The installer's named cancel event, polled by every long-running loop.
#pragma once

#include <string>

#include "platform/win32.h"

struct CancelSignal {
  HANDLE eventHandle = INVALID_HANDLE_VALUE;  // never closed; released when the process ends
};

CancelSignal& cancelSignal();

// Checks the name's form and opens the event for waiting. Raises Failure (5, ...).
void openCancelEvent(const std::wstring& name);

// Returns when the event is not signalled; raises Failure (Cancelled, ERROR_CANCELLED) when it is. Any thread.
void pollCancel();
