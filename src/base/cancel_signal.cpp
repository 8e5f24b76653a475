#include "src/base/cancel_signal.h"

#include <string_view>
#include <utility>

#include "platform/win32.h"
#include "src/base/caller_contract.h"
#include "src/base/failure.h"
#include "src/base/no_destructor.h"

namespace quorvane {

namespace {

constexpr std::wstring_view cancelEventPrefix = CancelEventName::prefix;

bool isHexDigit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }

bool isWellFormedName(std::wstring_view name) {
  if (!name.starts_with(cancelEventPrefix)) return false;
  std::wstring_view suffix = name.substr(cancelEventPrefix.size());
  if (suffix.empty() || suffix.size() > CancelEventName::maxSuffixLength) return false;
  for (wchar_t c : suffix) {
    if (!isHexDigit(c)) return false;
  }
  return true;
}

}  // namespace

void CancelSignal::open(const std::wstring& name) {
  if (!isWellFormedName(name)) raiseError(FailureCategory::Local, ERROR_INVALID_PARAMETER);
  // The right to wait and nothing more: the program never sets or resets the installer's event.
  UniqueKernelHandle event(OpenEventW(SYNCHRONIZE, FALSE, name.c_str()));
  if (!event.valid()) raiseLastError(FailureCategory::Local);
  event_ = std::move(event);
}

void CancelSignal::poll() const {
  // A wait that times out or fails counts as not cancelled.
  if (isOpen() && WaitForSingleObject(event_.get(), 0) == WAIT_OBJECT_0) {
    raiseError(FailureCategory::Cancelled, ERROR_CANCELLED);
  }
}

CancelSignal& cancelSignal() {
  static NoDestructor<CancelSignal> signal;
  return *signal;
}

void openCancelEvent(const std::wstring& name) { cancelSignal().open(name); }

void pollCancel() { cancelSignal().poll(); }

}  // namespace quorvane
