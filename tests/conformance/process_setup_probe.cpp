// The calls the program makes before its work and for its one known folder: the DLL search
// order, the error mode, the console code page, ProgramData, and the last-error slot.
// Row format: id|answer.
//
// Left out, with the reason: a folder id that no folder has. Windows documents E_INVALIDARG, as
// the POSIX platform answers; Wine 8 answers HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
#include <cstdio>
#include <string>

#include "platform/win32.h"
#include "tests/conformance/probe_output.h"

namespace {

std::string outcome(bool ok) { return ok ? "ok" : "fail|" + probe::number(GetLastError()); }

std::string hresult(HRESULT value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(static_cast<unsigned>(value)));
  return text;
}

}  // namespace

int main() {
  probe::Row("dll-directories-system32").field(outcome(SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)));
  probe::Row("dll-directories-none").field(outcome(SetDefaultDllDirectories(0)));
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  probe::Row("error-mode-returns-the-last").field(probe::number(SetErrorMode(SEM_FAILCRITICALERRORS)));
  probe::Row("error-mode-again").field(probe::number(SetErrorMode(SEM_FAILCRITICALERRORS)));

  PWSTR path = nullptr;
  HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path);
  probe::Row("program-data").field(hresult(result)).field(path ? probe::printable(path, std::wstring(path).size()) : "-");
  CoTaskMemFree(path);
  CoTaskMemFree(nullptr);

  SetLastError(1234);
  probe::Row("last-error-kept").field(probe::number(GetLastError()));
  Sleep(0);
  probe::Row("last-error-after-sleep").field(probe::number(GetLastError()));
  return 0;
}
