// The installer's named cancel event, polled by every long-running loop.
#pragma once

#include <string>

#include "platform/win32.h"

#include "src/base/unique_owner.h"

namespace quorvane {

// The process's one signal: opened once on the main thread before any other thread starts,
// then polled from every thread. The program never closes it; the process's end releases it.
class CancelSignal {
 public:
  // Checks the name's form and opens the event for waiting. Raises Failure (5, ...).
  void open(const std::wstring& name);

  // Returns when the event is not signalled, or none was opened; raises Failure (Cancelled,
  // ERROR_CANCELLED) when it is.
  void poll() const;

  bool isOpen() const noexcept { return event_.valid(); }

  // Lets go of the event: for a test that opens one after another.
  void close() noexcept { event_.reset(); }

 private:
  UniqueKernelHandle event_;
};

CancelSignal& cancelSignal();

// The same, on the process's signal.
void openCancelEvent(const std::wstring& name);
void pollCancel();

}  // namespace quorvane
