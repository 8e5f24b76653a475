// Named events as the program and its installer use them: OpenEventW of a missing name and with
// each access right, SetEvent and ResetEvent through those handles, manual and automatic reset
// seen through WaitForSingleObject with a zero timeout. An argument, if given, is added to the
// names, for runs that share an object namespace; the rows print no part of it.
// Row format: id|ok or fail|the error, or the wait's answer.
#include <string>

#include "platform/win32.h"
#include "tests/conformance/probe_output.h"

namespace {

std::string outcome(bool ok) { return ok ? "ok" : "fail|" + probe::number(GetLastError()); }

std::string wait(HANDLE event) {
  DWORD answer = WaitForSingleObject(event, 0);
  return answer == WAIT_OBJECT_0 ? "signalled" : answer == WAIT_TIMEOUT ? "timeout" : "wait-" + probe::number(answer);
}

std::wstring nameOf(const std::wstring& base, const wchar_t* suffix) { return base + suffix; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring base = L"Local\\QuorvaneProbe-";
  base += argc > 1 ? argv[1] : L"x";

  SetLastError(0);
  HANDLE missing = OpenEventW(SYNCHRONIZE, FALSE, nameOf(base, L"-missing").c_str());
  probe::Row("open-missing").field(outcome(missing != nullptr));

  std::wstring manualName = nameOf(base, L"-manual");
  SetLastError(0);
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, manualName.c_str());
  probe::Row("create-manual").field(outcome(manual != nullptr)).field("last-error=" + probe::number(GetLastError()));
  SetLastError(0);
  HANDLE again = CreateEventW(nullptr, FALSE, TRUE, manualName.c_str());
  probe::Row("create-existing").field(outcome(again != nullptr)).field("last-error=" + probe::number(GetLastError()));
  probe::Row("existing-keeps-its-state").field(wait(again));

  HANDLE synchronize = OpenEventW(SYNCHRONIZE, FALSE, manualName.c_str());
  HANDLE modify = OpenEventW(EVENT_MODIFY_STATE, FALSE, manualName.c_str());
  HANDLE all = OpenEventW(EVENT_ALL_ACCESS, FALSE, manualName.c_str());
  probe::Row("open-synchronize").field(outcome(synchronize != nullptr));
  probe::Row("open-modify-state").field(outcome(modify != nullptr));
  probe::Row("open-all-access").field(outcome(all != nullptr));
  probe::Row("wait-unsignalled").field(wait(synchronize));
  probe::Row("set-through-synchronize").field(outcome(SetEvent(synchronize)));
  probe::Row("wait-through-modify-state").field(wait(modify));
  probe::Row("set-through-modify-state").field(outcome(SetEvent(modify)));
  probe::Row("manual-first-wait").field(wait(synchronize));
  probe::Row("manual-second-wait").field(wait(synchronize));
  probe::Row("reset-through-synchronize").field(outcome(ResetEvent(synchronize)));
  probe::Row("reset-through-modify-state").field(outcome(ResetEvent(modify)));
  probe::Row("manual-after-reset").field(wait(synchronize));
  probe::Row("set-through-creator").field(outcome(SetEvent(manual)));
  probe::Row("seen-through-another-handle").field(wait(all));

  std::wstring autoName = nameOf(base, L"-auto");
  HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, autoName.c_str());
  HANDLE autoWaiter = OpenEventW(SYNCHRONIZE, FALSE, autoName.c_str());
  probe::Row("auto-initially-signalled").field(wait(autoWaiter));
  probe::Row("auto-consumed-by-one-wait").field(wait(autoWaiter));
  SetEvent(automatic);
  probe::Row("auto-set-seen-by-creator").field(wait(automatic));
  probe::Row("auto-then-consumed").field(wait(autoWaiter));

  for (HANDLE handle : {manual, again, synchronize, modify, all, automatic, autoWaiter}) {
    if (handle != nullptr) CloseHandle(handle);
  }
  SetLastError(0);
  HANDLE gone = OpenEventW(SYNCHRONIZE, FALSE, manualName.c_str());
  probe::Row("open-after-every-handle-closed").field(outcome(gone != nullptr));
  if (gone != nullptr) CloseHandle(gone);
  return 0;
}
