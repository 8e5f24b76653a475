// installer_side: the installer's side of the program's objects under Wine, where a named event
// lives only while a handle to it is open, so the creator stays for the whole scenario.
//
//   installer_side event NAME --manual|--auto
//       creates the event (an existing one is an error), says "ready", then takes one command a
//       line on standard input: "set" or "reset", each answered "ok" or "failed <error>"; ends,
//       closing the event, at the end of input.
//   installer_side hold PATH --share none|read|read-delete|all --ms N
//       opens PATH for reading with that sharing, says "holding", keeps it open N ms.
//   installer_side read-only PATH
//       gives PATH the read-only attribute.
//   installer_side in-job PROGRAM [ARGUMENT...]
//       runs PROGRAM in a job of its own that allows no breakaway and ends its processes with
//       its last handle, as a deployment tool runs a setup; exits with PROGRAM's exit code.
//   installer_side swap-folder FOLDER OTHER STOP
//       until the file STOP exists, renames FOLDER away and OTHER into its place, then both back,
//       as a user who could rename the folders would try to have another program started from
//       FOLDER; says "swapping" first and "swapped N blocked M" at the end, with FOLDER back.
//
// Exit 0 on success; 1 when a call fails (the error on stderr); 2 for a bad command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/win32.h"

namespace {

constexpr int exitOk = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;

int usage() {
  std::fputs("usage: installer_side event NAME --manual|--auto\n"
             "       installer_side hold PATH --share none|read|read-delete|all --ms N\n"
             "       installer_side read-only PATH\n"
             "       installer_side in-job PROGRAM [ARGUMENT...]\n",
             stderr);
  return exitUsage;
}

int failed(const char* what) {
  std::fprintf(stderr, "installer_side: %s: error %lu\n", what, static_cast<unsigned long>(GetLastError()));
  return exitFailed;
}

void say(const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int serveEvent(const wchar_t* name, const wchar_t* reset) {
  BOOL manualReset = FALSE;
  if (std::wcscmp(reset, L"--manual") == 0) {
    manualReset = TRUE;
  } else if (std::wcscmp(reset, L"--auto") != 0) {
    return usage();
  }
  HANDLE event = CreateEventW(nullptr, manualReset, FALSE, name);
  if (event == nullptr) return failed("CreateEventW");
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(event);
    std::fputs("installer_side: the event already exists\n", stderr);
    return exitFailed;
  }
  say("ready");
  char line[64];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    line[std::strcspn(line, "\r\n")] = '\0';
    BOOL done = FALSE;
    if (std::strcmp(line, "set") == 0) {
      done = SetEvent(event);
    } else if (std::strcmp(line, "reset") == 0) {
      done = ResetEvent(event);
    } else {
      SetLastError(ERROR_INVALID_PARAMETER);
    }
    if (done) {
      say("ok");
    } else {
      std::printf("failed %lu\n", static_cast<unsigned long>(GetLastError()));
      std::fflush(stdout);
    }
  }
  CloseHandle(event);
  return exitOk;
}

int holdFile(int argc, wchar_t** argv) {
  if (argc != 7 || std::wcscmp(argv[3], L"--share") != 0 || std::wcscmp(argv[5], L"--ms") != 0) return usage();
  DWORD share = 0;
  if (std::wcscmp(argv[4], L"read") == 0) {
    share = FILE_SHARE_READ;
  } else if (std::wcscmp(argv[4], L"read-delete") == 0) {
    share = FILE_SHARE_READ | FILE_SHARE_DELETE;
  } else if (std::wcscmp(argv[4], L"all") == 0) {
    share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  } else if (std::wcscmp(argv[4], L"none") != 0) {
    return usage();
  }
  DWORD milliseconds = static_cast<DWORD>(std::wcstoul(argv[6], nullptr, 10));
  HANDLE file = CreateFileW(argv[2], GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failed("CreateFileW");
  say("holding");
  Sleep(milliseconds);
  CloseHandle(file);
  return exitOk;
}

int makeReadOnly(const wchar_t* path) {
  return SetFileAttributesW(path, FILE_ATTRIBUTE_READONLY) ? exitOk : failed("SetFileAttributesW");
}

// The arguments need no quoting rules beyond the quotes: the lane's have no quotes of their own.
int runInJob(int argc, wchar_t** argv) {
  std::wstring commandLine;
  for (int i = 2; i < argc; ++i) commandLine += std::wstring(i > 2 ? L" \"" : L"\"") + argv[i] + L"\"";
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return failed("CreateJobObjectW");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    return failed("SetInformationJobObject");
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(argv[2], commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                      &startup, &info)) {
    return failed("CreateProcessW");
  }
  if (!AssignProcessToJobObject(job, info.hProcess)) {
    TerminateProcess(info.hProcess, exitFailed);
    return failed("AssignProcessToJobObject");
  }
  ResumeThread(info.hThread);
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD exitCode = exitFailed;
  GetExitCodeProcess(info.hProcess, &exitCode);
  return static_cast<int>(exitCode);
}

// One round: FOLDER away, OTHER in its place, and back. False when FOLDER could not be moved.
bool swapOnce(const std::wstring& folder, const std::wstring& other, const std::wstring& away) {
  if (!MoveFileExW(folder.c_str(), away.c_str(), 0)) return false;
  bool otherIn = MoveFileExW(other.c_str(), folder.c_str(), 0);
  while (otherIn && !MoveFileExW(folder.c_str(), other.c_str(), 0)) Sleep(0);  // a check may hold it a moment
  while (!MoveFileExW(away.c_str(), folder.c_str(), 0)) Sleep(0);
  return true;
}

int swapFolder(const wchar_t* folder, const wchar_t* other, const wchar_t* stop) {
  const std::wstring away = std::wstring(folder) + L".away";
  unsigned long swapped = 0;
  unsigned long blocked = 0;
  say("swapping");
  while (GetFileAttributesW(stop) == INVALID_FILE_ATTRIBUTES) {
    if (swapOnce(folder, other, away)) {
      ++swapped;
    } else if (GetLastError() == ERROR_SHARING_VIOLATION) {
      ++blocked;
    }
  }
  std::printf("swapped %lu blocked %lu\n", swapped, blocked);
  return exitOk;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 4 && std::wcscmp(argv[1], L"event") == 0) return serveEvent(argv[2], argv[3]);
  if (argc >= 2 && std::wcscmp(argv[1], L"hold") == 0) return holdFile(argc, argv);
  if (argc == 3 && std::wcscmp(argv[1], L"read-only") == 0) return makeReadOnly(argv[2]);
  if (argc >= 3 && std::wcscmp(argv[1], L"in-job") == 0) return runInJob(argc, argv);
  if (argc == 5 && std::wcscmp(argv[1], L"swap-folder") == 0) return swapFolder(argv[2], argv[3], argv[4]);
  return usage();
}
