// QuorvaneFetch.dll, the NSIS plugin that runs quorvane-fetch for a setup:
//
//   QuorvaneFetch::Download FETCHER DIGEST   fetch the payload into the fixed cache directory
//   QuorvaneFetch::CheckUrl FETCHER URL      is URL the fetcher's download URL?
//   QuorvaneFetch::Cleanup  FETCHER DIGEST   remove the cache directory and its files
//   Pop $0   the fetcher's exit code, 64 when the plugin could not run it (DIGEST not that of the
//            payload that the fetcher fetches among the reasons), 65 when it refused to
//            (FETCHER is not the quorvane-fetch.exe this plugin was built with, or is not in a
//            folder that only administrators can change), 66 for a download that exited 0
//            without reporting completion
//   Pop $1   one line that says what happened
//
// Each call takes exactly its two arguments from the stack and leaves exactly its two results;
// with fewer than two strings on the stack it takes none.
//
// During a download on the install page the plugin shows the progress there and lets Cancel stop
// the fetcher (exit code 2, what was fetched stays for the next run); a silent setup runs the
// same download with no window.
#include <optional>
#include <string>

#include "platform/win32.h"
#include "src/base/function_ref.h"
#include "src/base/progress_line.h"
#include "src/base/unique_owner.h"
#include "tools/installer-client/fetcher_run.h"
#include "tools/installer-client/outcome_text.h"
#include "tools/nsis-plugin/install_page.h"
#include "tools/nsis-plugin/nsis_plugin_api.h"
#include "tools/nsis-plugin/window_message_pump.h"
#include "tools/nsis-plugin/wide_text.h"

namespace quorvane {

namespace {

// The setup's side of a run: the install page shows the lines and its Cancel button signals the
// cancel event; the lines are read on a thread of their own, so that the thread that called the
// plugin (the setup's interface thread, when a page calls it) keeps answering its windows.
class SetupFront final : public RunFront {
 public:
  explicit SetupFront(HWND setupWindow) : setupWindow_(setupWindow) {}

  void cancelAvailable(HANDLE cancelEvent) override { cancelEvent_ = cancelEvent; }

  void readLines(FunctionRef<void()> readToEnd) override {
    page_.emplace(setupWindow_, cancelEvent_);
    UniqueKernelHandle thread(CreateThread(nullptr, 0, &readOnThread, &readToEnd, 0, nullptr));
    if (thread.valid()) {
      HANDLE handles[] = {thread.get()};
      WindowMessagePump().waitFor(handles, 1);
    } else {
      readToEnd();
    }
  }

  void show(const ProgressLine& line) override { page_->show(line); }

  // The page goes before the run's cancel event closes.
  void finished(const RunOutcome& outcome) override {
    if (!page_) return;
    page_->showText(wideFromUtf8(outcome.sentence));
    page_.reset();
  }

 private:
  static DWORD WINAPI readOnThread(void* readToEnd) {
    (*static_cast<FunctionRef<void()>*>(readToEnd))();
    return 0;
  }

  HWND setupWindow_;
  HANDLE cancelEvent_ = nullptr;
  std::optional<InstallPage> page_;
};

RunOutcome run(ClientAction action, const std::wstring& program, const std::wstring& target, HWND setupWindow) {
  SetupFront front(setupWindow);
  return runFetcher(action, program, target, front, CREATE_NO_WINDOW);
}

RunOutcome download(const std::wstring& program, const std::wstring& digest, HWND setupWindow) {
  return run(ClientAction::Download, program, digest, setupWindow);
}

RunOutcome cleanup(const std::wstring& program, const std::wstring& digest) {
  return run(ClientAction::Cleanup, program, digest, nullptr);
}

RunOutcome checkUrl(const std::wstring& program, const std::wstring& url) {
  return run(ClientAction::CheckUrl, program, url, nullptr);
}

// Takes the script's two arguments, runs `action` on them and leaves its two results. A stack
// with fewer than two strings is left as it is (what is on it is the script's own), under the
// two results. Nothing thrown leaves here: a setup would end with it.
template <typename Action>
void answerScript(NsisStackEntry** stackTop, int stringSize, const char* usage, Action action) noexcept {
  try {
    NsisStack stack(stackTop, stringSize);
    std::optional<std::wstring> program;
    std::optional<std::wstring> second;
    if (stack.holds(2)) {
      program = stack.pop();
      second = stack.pop();
    }
    RunOutcome result = notRunOutcome(usage);
    if (program && second) result = outcomeCatchingAll([&] { return action(*program, *second); });
    stack.push(wideFromUtf8(result.sentence));
    stack.push(std::to_wstring(result.exitCode));
  } catch (...) {
    // No memory left even for the answer: the script finds its stack without it.
  }
}

}  // namespace

}  // namespace quorvane

NSIS_PLUGIN_FUNCTION(Download) {
  quorvane::answerScript(stackTop, stringSize, "Download takes the fetcher's path and the payload digest",
               [parentWindow](const std::wstring& program, const std::wstring& digest) {
                 return quorvane::download(program, digest, parentWindow);
               });
}

NSIS_PLUGIN_FUNCTION(CheckUrl) {
  (void)parentWindow;
  quorvane::answerScript(stackTop, stringSize, "CheckUrl takes the fetcher's path and a URL", quorvane::checkUrl);
}

NSIS_PLUGIN_FUNCTION(Cleanup) {
  (void)parentWindow;
  quorvane::answerScript(stackTop, stringSize, "Cleanup takes the fetcher's path and the payload digest",
                         quorvane::cleanup);
}
