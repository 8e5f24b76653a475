// The reference installer client: drives quorvane-fetch exactly as an installer does.
//
//   quorvane-installer-client --program PATH --digest HEX download [--cancel-at PERCENT]
//   quorvane-installer-client --program PATH --digest HEX cleanup
//   quorvane-installer-client --program PATH check-url URL
//
// The cache directory is the fixed one under ProgramData for the payload's digest. Ctrl+C
// signals the cancel event; the fetcher stops, reports "cancelled" and keeps what it has for
// the next run. The client's exit code is the fetcher's.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tools/installer-client/fetcher_process.h"
#include "tools/installer-client/handle_owners.h"
#include "tools/installer-client/outcome_text.h"
#include "tools/installer-client/progress_line.h"
#include "tools/installer-client/progress_view.h"

namespace {

constexpr int exitUsage = 64;
constexpr wchar_t cancelEventPrefix[] = L"Local\\QuorvaneDownloadCancel-";
constexpr ULONG cancelSuffixBytes = 16;  // 128 random bits

HANDLE cancelEvent = nullptr;

BOOL WINAPI onConsoleControl(DWORD controlType) {
  if (controlType != CTRL_C_EVENT && controlType != CTRL_BREAK_EVENT) return FALSE;
  if (cancelEvent != nullptr) SetEvent(cancelEvent);
  return TRUE;
}

struct ClientOptions {
  std::wstring program;
  std::wstring digest;
  std::wstring action;
  std::wstring url;
  std::optional<unsigned> cancelAtPercent;
};

std::optional<ClientOptions> parseOptions(int argc, wchar_t** argv) {
  ClientOptions options;
  for (int i = 1; i < argc; ++i) {
    std::wstring argument = argv[i];
    bool hasValue = i + 1 < argc;
    if (argument == L"--program" && hasValue) {
      options.program = argv[++i];
    } else if (argument == L"--digest" && hasValue) {
      options.digest = argv[++i];
    } else if (argument == L"--cancel-at" && hasValue) {
      options.cancelAtPercent = static_cast<unsigned>(std::wcstoul(argv[++i], nullptr, 10));
    } else if (options.action.empty() && (argument == L"download" || argument == L"cleanup")) {
      options.action = argument;
    } else if (options.action.empty() && argument == L"check-url" && hasValue) {
      options.action = argument;
      options.url = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  bool needsDigest = options.action == L"download" || options.action == L"cleanup";
  if (options.program.empty() || options.action.empty() || (needsDigest && options.digest.size() != 64)) {
    return std::nullopt;
  }
  return options;
}

std::optional<std::wstring> cacheDirectoryFor(const std::wstring& digest) {
  PWSTR raw = nullptr;
  HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &raw);
  UniqueCoTaskText programData(raw);  // to be freed even when the call fails
  if (FAILED(result)) return std::nullopt;
  return std::wstring(programData.get()) + L"\\Quorvane\\InstallerCache\\" + digest;
}

// A fresh manual-reset event under a random name, so that no other process can know or have
// created it beforehand.
std::optional<std::wstring> createCancelEvent() {
  BYTE random[cancelSuffixBytes];
  if (BCryptGenRandom(nullptr, random, cancelSuffixBytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) return std::nullopt;
  std::wstring name = cancelEventPrefix;
  static const wchar_t hexDigits[] = L"0123456789abcdef";
  for (BYTE b : random) {
    name += hexDigits[b >> 4];
    name += hexDigits[b & 0x0F];
  }
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  if (event == nullptr) return std::nullopt;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(event);
    return std::nullopt;
  }
  cancelEvent = event;
  return name;
}

bool isTerminal(DWORD standardHandle) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(standardHandle), &mode) != FALSE;
}

int runFetcher(const ClientOptions& options, ClientAction action, const std::vector<std::wstring>& arguments) {
  const bool showProgress = action == ClientAction::Download;
  FetcherProcess fetcher;
  if (!fetcher.start(options.program, arguments)) {
    std::fprintf(stderr, "could not start the fetcher (error %lu)\n", static_cast<unsigned long>(GetLastError()));
    return exitUsage;
  }
  ProgressView view(stdout, isTerminal(STD_OUTPUT_HANDLE));
  std::optional<ProgressLine> last;
  bool cancelSent = false;
  fetcher.readLines([&](const std::string& text) {
    std::optional<ProgressLine> line = parseProgressLine(text);
    if (!line) {
      view.finish();
      std::fprintf(stderr, "unexpected output from the fetcher: %s\n", text.c_str());
      return;
    }
    last = line;
    if (showProgress) view.show(*line);
    if (options.cancelAtPercent && !cancelSent && line->stage == FetchStage::Downloading && line->bytesTotal > 0 &&
        line->bytesDone * 100 >= static_cast<std::uint64_t>(*options.cancelAtPercent) * line->bytesTotal) {
      cancelSent = true;
      SetEvent(cancelEvent);
    }
  });
  int exitCode = static_cast<int>(fetcher.wait());
  view.finish();
  std::optional<std::uint32_t> lastCode;
  if (last) lastCode = last->code;
  std::printf("%s\n", describeOutcome(action, exitCode, lastCode).c_str());
  return exitCode;
}

int runClient(int argc, wchar_t** argv) {
  std::optional<ClientOptions> options = parseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: quorvane-installer-client --program PATH --digest HEX download [--cancel-at PERCENT]\n"
                 "       quorvane-installer-client --program PATH --digest HEX cleanup\n"
                 "       quorvane-installer-client --program PATH check-url URL\n");
    return exitUsage;
  }
  if (options->action == L"check-url") {
    return runFetcher(*options, ClientAction::CheckUrl, {L"--validate-url-only", options->url});
  }
  std::optional<std::wstring> cacheDir = cacheDirectoryFor(options->digest);
  if (!cacheDir) {
    std::fprintf(stderr, "the ProgramData folder is not available\n");
    return exitUsage;
  }
  if (options->action == L"cleanup") {
    return runFetcher(*options, ClientAction::Cleanup, {L"--cleanup", *cacheDir});
  }
  std::optional<std::wstring> eventName = createCancelEvent();
  if (!eventName) {
    std::fprintf(stderr, "could not create the cancel event (error %lu)\n", static_cast<unsigned long>(GetLastError()));
    return exitUsage;
  }
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
  return runFetcher(*options, ClientAction::Download,
                    {L"--cache-dir", *cacheDir, L"--status", *cacheDir + L"\\status.txt", L"--cancel-event", *eventName});
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // An installer runs elevated: libraries loaded from here on (bcrypt.dll among them, imported
  // late) come from the system directory only, never from this program's folder.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  try {
    return runClient(argc, argv);
  } catch (const std::exception& unexpected) {
    // For example a system DLL that cannot be loaded.
    std::fprintf(stderr, "unexpected failure: %s\n", unexpected.what());
    return exitUsage;
  }
}
