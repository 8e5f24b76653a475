#include "tools/installer-client/fetcher_process.h"

#include "tools/installer-client/command_line_quoting.h"

namespace {

constexpr DWORD readChunk = 4096;

}  // namespace

bool FetcherProcess::start(const std::wstring& programPath, const std::vector<std::wstring>& arguments,
                           DWORD creationFlags) {
  // Held until the child has started, so that the file that was checked is the one that runs.
  FetcherCheck fetcher = checkFetcher(programPath);
  if (!fetcher.trusted()) {
    refusal_ = fetcher.refusal;
    SetLastError(fetcher.refusal ? ERROR_ACCESS_DENIED : fetcher.error);
    return false;
  }
  SECURITY_ATTRIBUTES inheritable{};
  inheritable.nLength = sizeof(inheritable);
  inheritable.bInheritHandle = TRUE;
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return false;
  outputRead_.reset(readEnd);
  UniqueKernelHandle outputWrite(writeEnd);
  // Only the child's end is inherited.
  if (!SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0)) return false;

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);

  std::vector<std::wstring> argv{programPath};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::wstring commandLine = buildCommandLine(argv);

  // A process group of its own keeps Ctrl+C away from the fetcher: the client turns Ctrl+C
  // into the cancel event, which lets the fetcher stop cleanly and report it.
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(programPath.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_NEW_PROCESS_GROUP | creationFlags, nullptr, nullptr, &startup, &info)) {
    return false;
  }
  process_.reset(info.hProcess);
  CloseHandle(info.hThread);
  return true;
}

void FetcherProcess::readLines(const std::function<void(const std::string&)>& onLine) {
  std::string pending;
  char buffer[readChunk];
  DWORD got = 0;
  while (ReadFile(outputRead_.get(), buffer, readChunk, &got, nullptr) && got > 0) {
    pending.append(buffer, got);
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      onLine(pending.substr(start, end - start));
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) onLine(pending);
}

DWORD FetcherProcess::wait() {
  WaitForSingleObject(process_.get(), INFINITE);
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(process_.get(), &exitCode)) exitCode = static_cast<DWORD>(-1);
  return exitCode;
}
