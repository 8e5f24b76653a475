// QuorvaneFetchInno.dll: the NSIS plugin's Download, CheckUrl and Cleanup for an Inno Setup
// script (inno_functions.h), from the same client core.
#include "tools/inno-plugin/inno_functions.h"

#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/installer-client/fetcher_contract.h"
#include "tools/installer-client/fetcher_process.h"
#include "tools/installer-client/handle_owners.h"
#include "tools/installer-client/outcome_text.h"
#include "tools/installer-client/payload_digest.h"
#include "src/base/progress_line.h"
#include "tools/nsis-plugin/wide_text.h"

// The script's stage numbers follow the fetcher's stages one for one.
static_assert(static_cast<int>(Stage::connecting) == static_cast<int>(InnoStage::Connecting));
static_assert(static_cast<int>(Stage::downloading) == static_cast<int>(InnoStage::Downloading));
static_assert(static_cast<int>(Stage::verifying) == static_cast<int>(InnoStage::Verifying));
static_assert(static_cast<int>(Stage::complete) == static_cast<int>(InnoStage::Complete));
static_assert(static_cast<int>(Stage::retrying) == static_cast<int>(InnoStage::Retrying));
static_assert(static_cast<int>(Stage::cancelled) == static_cast<int>(InnoStage::Cancelled));
static_assert(static_cast<int>(Stage::error) == static_cast<int>(InnoStage::Error));

namespace {

struct FetchResult {
  int exitCode;
  std::string message;
};

FetchResult notRun(const std::string& why) { return {exitNotRun, "The fetcher could not be run: " + why + "."}; }

FetchResult notRunWithError(const std::string& what, DWORD error) {
  return notRun(what + " (error " + std::to_string(error) + ")");
}

// The sentence of the last call, for LastMessage. Setup calls from its one script thread.
std::wstring& lastMessage() {
  static std::wstring* message = new std::wstring();  // never destroyed: Setup may unload us late
  return *message;
}

std::wstring argument(const wchar_t* text) { return text != nullptr ? std::wstring(text) : std::wstring(); }

DWORD kibibytes(std::uint64_t bytes) {
  std::uint64_t kib = bytes / 1024;
  return kib > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(kib);
}

// The fetcher's lines, read on a thread of their own; the newest one waits for the script's
// thread, which is told through an event.
class LineReader {
 public:
  LineReader(FetcherProcess& fetcher, HANDLE lineReady) : fetcher_(fetcher), lineReady_(lineReady) {}

  static DWORD WINAPI run(void* context) {
    auto* reader = static_cast<LineReader*>(context);
    reader->fetcher_.readLines([reader](const std::string& text) { reader->take(parseProgressLine(text)); });
    return 0;
  }

  // The newest line not yet shown, if any.
  std::optional<ProgressLine> takePending() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<ProgressLine> line = pending_;
    pending_.reset();
    return line;
  }

  // The last line, when it was the fetcher's (nothing after a line that is not).
  std::optional<ProgressLine> last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }

 private:
  void take(const std::optional<ProgressLine>& line) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last_ = line;
      if (line) pending_ = line;
    }
    if (line) SetEvent(lineReady_);
  }

  FetcherProcess& fetcher_;
  HANDLE lineReady_;
  std::mutex mutex_;
  std::optional<ProgressLine> pending_;
  std::optional<ProgressLine> last_;
};

// Hands on the calling thread's window messages, keeping a WM_QUIT for the loop that owns it.
void answerWindows(bool& quitPosted, int& quitCode) {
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

// Shows `line` to the script; its answer may ask for the cancel.
void report(InnoProgressCallback onProgress, const ProgressLine& line, HANDLE cancelEvent) {
  if (onProgress == nullptr) return;
  BOOLEAN cancel = onProgress(static_cast<int>(line.stage), kibibytes(line.bytesDone), kibibytes(line.bytesTotal),
                              kibibytes(line.bytesPerSecond), line.attempt);
  if (cancel && cancelEvent != nullptr) SetEvent(cancelEvent);
}

// Until the reader's thread ends: each new line to the script, the windows answered between.
void followLines(HANDLE thread, LineReader& reader, HANDLE lineReady, InnoProgressCallback onProgress,
                 HANDLE cancelEvent) {
  bool quitPosted = false;
  int quitCode = 0;
  HANDLE handles[] = {thread, lineReady};
  for (;;) {
    DWORD woken = MsgWaitForMultipleObjects(2, handles, FALSE, INFINITE, QS_ALLINPUT);
    if (woken == WAIT_OBJECT_0 + 1) {
      if (std::optional<ProgressLine> line = reader.takePending()) report(onProgress, *line, cancelEvent);
    } else if (woken == WAIT_OBJECT_0 + 2) {
      answerWindows(quitPosted, quitCode);
    } else {
      break;  // the thread ended (or the wait failed: nothing more can be shown)
    }
  }
  WaitForSingleObject(thread, INFINITE);
  if (std::optional<ProgressLine> line = reader.takePending()) report(onProgress, *line, cancelEvent);
  if (quitPosted) PostQuitMessage(quitCode);
}

FetchResult runFetcher(ClientAction action, const std::wstring& program, const std::vector<std::wstring>& arguments,
                       InnoProgressCallback onProgress, HANDLE cancelEvent) {
  UniqueKernelHandle lineReady(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!lineReady) return notRunWithError("no event for its lines", GetLastError());
  FetcherProcess fetcher;
  if (!fetcher.start(program, arguments, CREATE_NO_WINDOW)) {
    if (fetcher.refusal()) return {exitRefused, describeRefusal(*fetcher.refusal(), fetcher.refusedPins())};
    return notRunWithError("it did not start", GetLastError());
  }
  LineReader reader(fetcher, lineReady.get());
  HANDLE thread = CreateThread(nullptr, 0, &LineReader::run, &reader, 0, nullptr);
  if (thread != nullptr) {
    followLines(thread, reader, lineReady.get(), onProgress, cancelEvent);
    CloseHandle(thread);
  } else {
    LineReader::run(&reader);
    if (std::optional<ProgressLine> line = reader.takePending()) report(onProgress, *line, cancelEvent);
  }
  std::optional<ProgressLine> last = reader.last();
  int exitCode = runExitCode(action, static_cast<int>(fetcher.wait()), last);
  return {exitCode, describeRun(action, exitCode, last)};
}

FetchResult download(const std::wstring& program, const std::wstring& digest, InnoProgressCallback onProgress) {
  if (!isPayloadDigest(digest)) return notRun("the payload digest must be 64 ASCII hexadecimal digits");
  if (!isBuiltPayload(digest)) return {exitNotRun, describeOtherPayload(builtPayloadDigest)};
  std::optional<std::wstring> cacheDirectory = cacheDirectoryFor(digest);
  if (!cacheDirectory) return notRun("the ProgramData folder is not available");
  std::optional<CancelEvent> cancelEvent = CancelEvent::create();
  if (!cancelEvent) return notRunWithError("no cancel event", GetLastError());
  return runFetcher(ClientAction::Download, program, downloadArguments(*cacheDirectory, cancelEvent->name()),
                    onProgress, cancelEvent->handle());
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

// Runs `action` and keeps its sentence for LastMessage. Nothing thrown leaves for Setup, whose
// Delphi code knows no C++ exception: every failure is an answer.
template <typename Action>
int answerScript(Action action) {
  FetchResult result{exitNotRun, ""};
  try {
    result = action();
  } catch (const std::exception& unexpected) {
    result = notRun(std::string("unexpected failure: ") + unexpected.what());
  } catch (...) {
    result = notRun("unexpected failure");
  }
  try {
    lastMessage() = wideFromUtf8(result.message);
  } catch (...) {
    lastMessage().clear();  // no memory for the sentence: the code still answers
  }
  return result.exitCode;
}

}  // namespace

extern "C" int __stdcall Download(const wchar_t* fetcher, const wchar_t* digest, InnoProgressCallback onProgress) {
  return answerScript([&] { return download(argument(fetcher), argument(digest), onProgress); });
}

extern "C" int __stdcall CheckUrl(const wchar_t* fetcher, const wchar_t* url) {
  return answerScript([&] { return checkUrl(argument(fetcher), argument(url)); });
}

extern "C" int __stdcall Cleanup(const wchar_t* fetcher, const wchar_t* digest) {
  return answerScript([&] { return cleanup(argument(fetcher), argument(digest)); });
}

extern "C" int __stdcall LastMessage(wchar_t* buffer, int capacity) {
  const std::wstring& message = lastMessage();
  if (buffer != nullptr && capacity > 0) {
    std::size_t copied = message.size() < static_cast<std::size_t>(capacity) ? message.size()
                                                                              : static_cast<std::size_t>(capacity) - 1;
    message.copy(buffer, copied);
    buffer[copied] = L'\0';
  }
  return static_cast<int>(message.size());
}
