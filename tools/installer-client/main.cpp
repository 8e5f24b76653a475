// The reference installer client: drives quorvane-fetch exactly as an installer does.
//
//   quorvane-installer-client --program PATH --digest HEX download [--cancel-at PERCENT]
//   quorvane-installer-client --program PATH --digest HEX cleanup
//   quorvane-installer-client --program PATH check-url URL
//
// The cache directory is the fixed one under ProgramData for the payload's digest. Ctrl+C
// signals the cancel event; the fetcher stops, reports "cancelled" and keeps what it has for
// the next run. The client's exit code is the fetcher's, but 66 for a download that exited 0
// without reporting completion, 65 when it refuses to start PATH, which must be the full path of
// the fetcher it was built with, in a folder that only administrators can change, and 64 for its
// other failures, a digest of another payload than that fetcher's among them (outcome_text.h).
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "src/base/caller_contract.h"
#include "tools/installer-client/fetcher_contract.h"
#include "tools/installer-client/fetcher_process.h"
#include "tools/installer-client/outcome_text.h"
#include "tools/installer-client/payload_digest.h"
#include "src/base/progress_line.h"
#include "tools/installer-client/progress_view.h"

namespace quorvane {

namespace {

// For the console control handler, which runs on a thread of its own; lives to the end of the process.
std::optional<CancelEvent> cancelEvent;

BOOL WINAPI onConsoleControl(DWORD controlType) {
  if (controlType != CTRL_C_EVENT && controlType != CTRL_BREAK_EVENT) return FALSE;
  if (cancelEvent) cancelEvent->signal();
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
  if (options.program.empty() || options.action.empty() || (needsDigest && !isPayloadDigest(options.digest))) {
    return std::nullopt;
  }
  return options;
}

bool isTerminal(DWORD standardHandle) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(standardHandle), &mode) != FALSE;
}

int runFetcher(const ClientOptions& options, ClientAction action, const std::vector<std::wstring>& arguments) {
  const bool showProgress = action == ClientAction::Download;
  FetcherProcess fetcher;
  if (!fetcher.start(options.program, arguments)) {
    if (fetcher.refusal()) {
      std::printf("%s\n", describeRefusal(*fetcher.refusal(), fetcher.refusedPins()).c_str());
      return exitRefused;
    }
    std::fprintf(stderr, "could not start the fetcher (error %lu)\n", static_cast<unsigned long>(GetLastError()));
    return exitNotRun;
  }
  ProgressView view(stdout, isTerminal(STD_OUTPUT_HANDLE));
  std::optional<ProgressLine> last;
  bool cancelSent = false;
  fetcher.readLines([&](const std::string& text) {
    std::optional<ProgressLine> line = parseProgressLine(text);
    if (!line) {
      view.finish();
      std::fprintf(stderr, "unexpected output from the fetcher: %s\n", text.c_str());
      last.reset();  // the last line is the one that tells: this one reports nothing
      return;
    }
    last = line;
    if (showProgress) view.show(*line);
    if (options.cancelAtPercent && !cancelSent && line->stage == Stage::downloading && line->bytesTotal > 0 &&
        line->bytesDone * 100 >= static_cast<std::uint64_t>(*options.cancelAtPercent) * line->bytesTotal) {
      cancelSent = true;
      cancelEvent->signal();
    }
  });
  int exitCode = runExitCode(action, static_cast<int>(fetcher.wait()), last);
  view.finish();
  std::printf("%s\n", describeRun(action, exitCode, last).c_str());
  return exitCode;
}

int runClient(int argc, wchar_t** argv) {
  std::optional<ClientOptions> options = parseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: quorvane-installer-client --program PATH --digest HEX download [--cancel-at PERCENT]\n"
                 "       quorvane-installer-client --program PATH --digest HEX cleanup\n"
                 "       quorvane-installer-client --program PATH check-url URL\n");
    return exitNotRun;
  }
  if (options->action == L"check-url") {
    return runFetcher(*options, ClientAction::CheckUrl, checkUrlArguments(options->url));
  }
  if (!isBuiltPayload(options->digest)) {
    std::printf("%s\n", describeOtherPayload(builtPayloadDigest).c_str());
    return exitNotRun;
  }
  std::optional<std::wstring> cacheDir = cacheDirectoryFor(options->digest);
  if (!cacheDir) {
    std::fprintf(stderr, "the ProgramData folder is not available\n");
    return exitNotRun;
  }
  if (options->action == L"cleanup") {
    return runFetcher(*options, ClientAction::Cleanup, cleanupArguments(*cacheDir));
  }
  cancelEvent = CancelEvent::create();
  if (!cancelEvent) {
    std::fprintf(stderr, "could not create the cancel event (error %lu)\n", static_cast<unsigned long>(GetLastError()));
    return exitNotRun;
  }
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
  return runFetcher(*options, ClientAction::Download, downloadArguments(*cacheDir, cancelEvent->name()));
}

}  // namespace

}  // namespace quorvane

int wmain(int argc, wchar_t** argv) {
  // An installer runs elevated: libraries loaded from here on (bcrypt.dll among them, imported
  // late) come from the system directory only, never from this program's folder.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  try {
    return quorvane::runClient(argc, argv);
  } catch (const std::exception& unexpected) {
    // For example a system DLL that cannot be loaded.
    std::fprintf(stderr, "unexpected failure: %s\n", unexpected.what());
    return quorvane::exitNotRun;
  } catch (...) {
    std::fprintf(stderr, "unexpected failure\n");
    return quorvane::exitNotRun;
  }
}
