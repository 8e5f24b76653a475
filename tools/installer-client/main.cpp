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
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "platform/win32.h"
#include "src/base/progress_line.h"
#include "tools/installer-client/fetcher_run.h"
#include "tools/installer-client/outcome_text.h"
#include "tools/installer-client/progress_view.h"

namespace quorvane {

namespace {

// The download's cancel event, for the console control handler, which runs on a thread of its
// own at any time: the lock keeps the event open while the handler signals it. Installed with the
// event; from then on Ctrl+C never ends the client, so that it reports how the fetcher ended.
std::mutex cancelLock;
HANDLE cancelTarget = nullptr;

BOOL WINAPI onConsoleControl(DWORD controlType) {
  if (controlType != CTRL_C_EVENT && controlType != CTRL_BREAK_EVENT) return FALSE;
  std::lock_guard<std::mutex> lock(cancelLock);
  if (cancelTarget != nullptr) SetEvent(cancelTarget);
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
  if (options.program.empty() || options.action.empty()) return std::nullopt;
  return options;
}

int refuseUsage() {
  std::fprintf(stderr,
               "usage: quorvane-installer-client --program PATH --digest HEX download [--cancel-at PERCENT]\n"
               "       quorvane-installer-client --program PATH --digest HEX cleanup\n"
               "       quorvane-installer-client --program PATH check-url URL\n");
  return exitNotRun;
}

bool isTerminal(DWORD standardHandle) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(standardHandle), &mode) != FALSE;
}

// The console's side of a run: the progress view, the cancel at a share of the download
// (--cancel-at) and on Ctrl+C.
class ConsoleFront final : public RunFront {
 public:
  ConsoleFront(ClientAction action, std::optional<unsigned> cancelAtPercent)
      : showProgress_(action == ClientAction::Download), cancelAtPercent_(cancelAtPercent) {}

  void cancelAvailable(HANDLE cancelEvent) override {
    cancelEvent_ = cancelEvent;
    {
      std::lock_guard<std::mutex> lock(cancelLock);
      cancelTarget = cancelEvent;
    }
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
  }

  void show(const ProgressLine& line) override {
    if (showProgress_) view_.show(line);
    if (cancelAtPercent_ && !cancelSent_ && line.stage == Stage::downloading && line.bytesTotal > 0 &&
        line.bytesDone * 100 >= static_cast<std::uint64_t>(*cancelAtPercent_) * line.bytesTotal) {
      cancelSent_ = true;
      SetEvent(cancelEvent_);
    }
  }

  void otherLine(const std::string& text) override {
    view_.finish();
    std::fprintf(stderr, "unexpected output from the fetcher: %s\n", text.c_str());
  }

  void finished(const RunOutcome&) override {
    std::lock_guard<std::mutex> lock(cancelLock);
    cancelTarget = nullptr;
  }

  // Prints the outcome where the client prints it and returns the client's exit code.
  int report(const RunOutcome& outcome) {
    view_.finish();
    if (!outcome.notStarted) return printed(outcome);
    switch (*outcome.notStarted) {
      case NotStarted::NotADigest:
        return refuseUsage();
      case NotStarted::NoProgramData:
        std::fprintf(stderr, "the ProgramData folder is not available\n");
        return outcome.exitCode;
      case NotStarted::NoCancelEvent:
        std::fprintf(stderr, "could not create the cancel event (error %lu)\n", static_cast<unsigned long>(outcome.error));
        return outcome.exitCode;
      case NotStarted::DidNotStart:
        std::fprintf(stderr, "could not start the fetcher (error %lu)\n", static_cast<unsigned long>(outcome.error));
        return outcome.exitCode;
      case NotStarted::OtherPayload:
      case NotStarted::Refused:
        break;
    }
    return printed(outcome);
  }

 private:
  static int printed(const RunOutcome& outcome) {
    std::printf("%s\n", outcome.sentence.c_str());
    return outcome.exitCode;
  }

  bool showProgress_;
  std::optional<unsigned> cancelAtPercent_;
  ProgressView view_{stdout, isTerminal(STD_OUTPUT_HANDLE)};
  HANDLE cancelEvent_ = nullptr;
  bool cancelSent_ = false;
};

int runClient(int argc, wchar_t** argv) {
  std::optional<ClientOptions> options = parseOptions(argc, argv);
  if (!options) return refuseUsage();
  ClientAction action = options->action == L"download"  ? ClientAction::Download
                        : options->action == L"cleanup" ? ClientAction::Cleanup
                                                        : ClientAction::CheckUrl;
  ConsoleFront front(action, options->cancelAtPercent);
  RunOutcome outcome =
      runFetcher(action, options->program, action == ClientAction::CheckUrl ? options->url : options->digest, front);
  return front.report(outcome);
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
