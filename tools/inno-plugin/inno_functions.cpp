// QuorvaneFetchInno.dll: the NSIS plugin's Download, CheckUrl and Cleanup for an Inno Setup
// script (inno_functions.h), from the same client core.
#include "tools/inno-plugin/inno_functions.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/base/function_ref.h"
#include "src/base/progress_line.h"
#include "src/base/unique_owner.h"
#include "tools/installer-client/fetcher_run.h"
#include "tools/installer-client/outcome_text.h"
#include "tools/nsis-plugin/wide_text.h"
#include "tools/nsis-plugin/window_message_pump.h"

namespace quorvane {

namespace {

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

// Setup's side of a run: the lines are read on a thread of their own and handed, newest first,
// to the script's thread, which shows them to OnProgress and keeps Setup's windows answering in
// between; an answer of True signals the cancel event.
class ScriptFront final : public RunFront {
 public:
  explicit ScriptFront(InnoProgressCallback onProgress) : onProgress_(onProgress) {}

  void cancelAvailable(HANDLE cancelEvent) override { cancelEvent_ = cancelEvent; }

  void readLines(FunctionRef<void()> readToEnd) override {
    lineReady_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    UniqueKernelHandle thread;
    if (lineReady_.valid()) thread.reset(CreateThread(nullptr, 0, &readOnThread, &readToEnd, 0, nullptr));
    if (thread.valid()) {
      followLines(thread.get());
    } else {
      readToEnd();
    }
    reportPending();
  }

  // On the reading thread.
  void show(const ProgressLine& line) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_ = line;
    }
    if (lineReady_.valid()) SetEvent(lineReady_.get());
  }

 private:
  static DWORD WINAPI readOnThread(void* readToEnd) {
    (*static_cast<FunctionRef<void()>*>(readToEnd))();
    return 0;
  }

  // Until the reading thread ends: each new line to the script, the windows answered between.
  void followLines(HANDLE thread) {
    WindowMessagePump pump;
    HANDLE handles[] = {thread, lineReady_.get()};
    while (pump.waitFor(handles, 2) == 1) reportPending();
    WaitForSingleObject(thread, INFINITE);  // ended, or the wait failed: nothing more can be shown
  }

  // Shows the newest line not yet shown; the script's answer may ask for the cancel.
  void reportPending() {
    std::optional<ProgressLine> line;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      line.swap(pending_);
    }
    if (!line || onProgress_ == nullptr) return;
    BOOLEAN cancel = onProgress_(scriptStageNumber(line->stage), kibibytes(line->bytesDone),
                                 kibibytes(line->bytesTotal), kibibytes(line->bytesPerSecond), line->attempt);
    if (cancel && cancelEvent_ != nullptr) SetEvent(cancelEvent_);
  }

  InnoProgressCallback onProgress_;
  HANDLE cancelEvent_ = nullptr;
  UniqueKernelHandle lineReady_;
  std::mutex mutex_;
  std::optional<ProgressLine> pending_;
};

RunOutcome run(ClientAction action, const std::wstring& program, const std::wstring& target,
               InnoProgressCallback onProgress) {
  ScriptFront front(onProgress);
  return runFetcher(action, program, target, front, CREATE_NO_WINDOW);
}

// Runs the script's call and keeps its sentence for LastMessage. Nothing thrown leaves for Setup,
// whose Delphi code knows no C++ exception: every failure is an answer.
int answerScript(FunctionRef<RunOutcome()> call) {
  RunOutcome result = outcomeCatchingAll(call);
  try {
    lastMessage() = wideFromUtf8(result.sentence);
  } catch (...) {
    lastMessage().clear();  // no memory for the sentence: the code still answers
  }
  return result.exitCode;
}

// One call of the script's: the fetcher run by `action` on its two strings.
int answerRun(ClientAction action, const wchar_t* fetcher, const wchar_t* target, InnoProgressCallback onProgress) {
  return answerScript([&] { return run(action, argument(fetcher), argument(target), onProgress); });
}

int copyLastMessage(wchar_t* buffer, int capacity) {
  const std::wstring& message = lastMessage();
  if (buffer != nullptr && capacity > 0) {
    std::size_t copied = message.size() < static_cast<std::size_t>(capacity) ? message.size()
                                                                              : static_cast<std::size_t>(capacity) - 1;
    message.copy(buffer, copied);
    buffer[copied] = L'\0';
  }
  return static_cast<int>(message.size());
}

}  // namespace

}  // namespace quorvane

extern "C" int __stdcall Download(const wchar_t* fetcher, const wchar_t* digest,
                                  quorvane::InnoProgressCallback onProgress) {
  return quorvane::answerRun(quorvane::ClientAction::Download, fetcher, digest, onProgress);
}

extern "C" int __stdcall CheckUrl(const wchar_t* fetcher, const wchar_t* url) {
  return quorvane::answerRun(quorvane::ClientAction::CheckUrl, fetcher, url, nullptr);
}

extern "C" int __stdcall Cleanup(const wchar_t* fetcher, const wchar_t* digest) {
  return quorvane::answerRun(quorvane::ClientAction::Cleanup, fetcher, digest, nullptr);
}

extern "C" int __stdcall LastMessage(wchar_t* buffer, int capacity) {
  return quorvane::copyLastMessage(buffer, capacity);
}
