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
#include "tools/nsis-plugin/install_page.h"
#include "tools/nsis-plugin/nsis_plugin_api.h"
#include "tools/nsis-plugin/wide_text.h"

namespace quorvane {

namespace {

struct FetchResult {
  int exitCode;
  std::string message;
};

FetchResult notRun(const std::string& why) { return {exitNotRun, "The fetcher could not be run: " + why + "."}; }

FetchResult notRunWithError(const std::string& what, DWORD error) {
  return notRun(what + " (error " + std::to_string(error) + ")");
}

// Reads the fetcher's lines on a thread of its own, so that the thread that called the plugin
// (the setup's interface thread, when a page calls it) keeps answering its windows.
struct LineReader {
  FetcherProcess& fetcher;
  InstallPage& page;
  std::optional<ProgressLine> last;

  static DWORD WINAPI run(void* context) {
    auto* reader = static_cast<LineReader*>(context);
    reader->fetcher.readLines([reader](const std::string& text) {
      std::optional<ProgressLine> line = parseProgressLine(text);
      if (!line) {
        reader->last.reset();  // not the fetcher's: nothing to show, and no report of completion
        return;
      }
      reader->last = line;
      reader->page.show(*line);
    });
    return 0;
  }
};

// Waits for `handle` while handing on the calling thread's window messages.
void waitAnsweringWindows(HANDLE handle) {
  bool quitPosted = false;
  int quitCode = 0;
  while (MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        quitPosted = true;
        quitCode = static_cast<int>(message.wParam);
        continue;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  if (quitPosted) PostQuitMessage(quitCode);  // for the loop that owns this thread
}

FetchResult runFetcher(ClientAction action, const std::wstring& program, const std::vector<std::wstring>& arguments,
                       HWND setupWindow, HANDLE cancelEvent) {
  FetcherProcess fetcher;
  if (!fetcher.start(program, arguments, CREATE_NO_WINDOW)) {
    if (fetcher.refusal()) return {exitRefused, describeRefusal(*fetcher.refusal(), fetcher.refusedPins())};
    return notRunWithError("it did not start", GetLastError());
  }
  InstallPage page(setupWindow, cancelEvent);
  LineReader reader{fetcher, page, std::nullopt};
  HANDLE thread = CreateThread(nullptr, 0, &LineReader::run, &reader, 0, nullptr);
  if (thread != nullptr) {
    waitAnsweringWindows(thread);
    CloseHandle(thread);
  } else {
    LineReader::run(&reader);
  }
  int exitCode = runExitCode(action, static_cast<int>(fetcher.wait()), reader.last);
  FetchResult result{exitCode, describeRun(action, exitCode, reader.last)};
  page.showText(wideFromUtf8(result.message));
  return result;
}

FetchResult download(const std::wstring& program, const std::wstring& digest, HWND setupWindow) {
  if (!isPayloadDigest(digest)) return notRun("the payload digest must be 64 ASCII hexadecimal digits");
  if (!isBuiltPayload(digest)) return {exitNotRun, describeOtherPayload(builtPayloadDigest)};
  std::optional<std::wstring> cacheDirectory = cacheDirectoryFor(digest);
  if (!cacheDirectory) return notRun("the ProgramData folder is not available");
  std::optional<CancelEvent> cancelEvent = CancelEvent::create();
  if (!cancelEvent) return notRunWithError("no cancel event", GetLastError());
  return runFetcher(ClientAction::Download, program, downloadArguments(*cacheDirectory, cancelEvent->name()),
                    setupWindow, cancelEvent->handle());
}

FetchResult cleanup(const std::wstring& program, const std::wstring& digest) {
  if (!isPayloadDigest(digest)) return notRun("the payload digest must be 64 ASCII hexadecimal digits");
  if (!isBuiltPayload(digest)) return {exitNotRun, describeOtherPayload(builtPayloadDigest)};
  std::optional<std::wstring> cacheDirectory = cacheDirectoryFor(digest);
  if (!cacheDirectory) return notRun("the ProgramData folder is not available");
  return runFetcher(ClientAction::Cleanup, program, cleanupArguments(*cacheDirectory), nullptr, nullptr);
}

FetchResult checkUrl(const std::wstring& program, const std::wstring& url) {
  return runFetcher(ClientAction::CheckUrl, program, checkUrlArguments(url), nullptr, nullptr);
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
    FetchResult result = notRun(usage);
    try {
      if (program && second) result = action(*program, *second);
    } catch (const std::exception& unexpected) {
      // For example bcrypt.dll that cannot be loaded: an answer for the script, never a crash of the setup.
      result = notRun(std::string("unexpected failure: ") + unexpected.what());
    } catch (...) {
      result = notRun("unexpected failure");
    }
    stack.push(wideFromUtf8(result.message));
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
