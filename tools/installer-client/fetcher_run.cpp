#include "tools/installer-client/fetcher_run.h"

#include <exception>
#include <vector>

#include "tools/installer-client/fetcher_contract.h"
#include "tools/installer-client/fetcher_process.h"
#include "tools/installer-client/payload_digest.h"
#include "tools/installer-client/trusted_fetcher.h"

namespace quorvane {

namespace {

RunOutcome notRun(NotStarted why, const std::string& what) {
  RunOutcome outcome = notRunOutcome(what);
  outcome.notStarted = why;
  return outcome;
}

RunOutcome notRunWithError(NotStarted why, const std::string& what, DWORD error) {
  RunOutcome outcome = notRun(why, what + " (error " + std::to_string(error) + ")");
  outcome.error = error;
  return outcome;
}

// The fetcher's command line for a run and, for a download, its cancel event; or the answer
// when nothing is to start.
struct PreparedRun {
  std::vector<std::wstring> arguments;
  std::optional<CancelEvent> cancelEvent;
  std::optional<RunOutcome> answer;
};

PreparedRun answered(RunOutcome outcome) { return {{}, std::nullopt, std::move(outcome)}; }

PreparedRun prepare(ClientAction action, const std::wstring& target) {
  if (action == ClientAction::CheckUrl) return {checkUrlArguments(target), std::nullopt, std::nullopt};
  if (!isPayloadDigest(target)) {
    return answered(notRun(NotStarted::NotADigest, "the payload digest must be 64 ASCII hexadecimal digits"));
  }
  if (!isBuiltPayload(target)) {
    return answered({exitNotRun, describeOtherPayload(builtPayloadDigest), NotStarted::OtherPayload});
  }
  std::optional<std::wstring> cacheDirectory = cacheDirectoryFor(target);
  if (!cacheDirectory) return answered(notRun(NotStarted::NoProgramData, "the ProgramData folder is not available"));
  if (action == ClientAction::Cleanup) return {cleanupArguments(*cacheDirectory), std::nullopt, std::nullopt};
  std::optional<CancelEvent> cancelEvent = CancelEvent::create();
  if (!cancelEvent) return answered(notRunWithError(NotStarted::NoCancelEvent, "no cancel event", GetLastError()));
  std::vector<std::wstring> arguments = downloadArguments(*cacheDirectory, cancelEvent->name());
  return {std::move(arguments), std::move(cancelEvent), std::nullopt};
}

// The fetcher from its start to its exit code; the front end has the cancel event meanwhile.
RunOutcome startReadAndWait(ClientAction action, const std::wstring& program,
                            const std::vector<std::wstring>& arguments, RunFront& front, DWORD creationFlags) {
  FetcherProcess fetcher;
  if (!fetcher.start(program, arguments, creationFlags)) {
    if (fetcher.refusal()) {
      return {exitRefused, describeRefusal(*fetcher.refusal(), fetcher.refusedPins()), NotStarted::Refused};
    }
    return notRunWithError(NotStarted::DidNotStart, "it did not start", GetLastError());
  }
  std::optional<ProgressLine> last;
  front.readLines([&] {
    fetcher.readLines([&](const std::string& text) {
      last = parseProgressLine(text);  // a line that is not the fetcher's reports nothing
      if (last) {
        front.show(*last);
      } else {
        front.otherLine(text);
      }
    });
  });
  int exitCode = runExitCode(action, static_cast<int>(fetcher.wait()), last);
  return {exitCode, describeRun(action, exitCode, last), std::nullopt};
}

}  // namespace

RunOutcome runFetcher(ClientAction action, const std::wstring& program, const std::wstring& target, RunFront& front,
                      DWORD creationFlags) {
  PreparedRun run = prepare(action, target);
  if (run.answer) {
    front.finished(*run.answer);
    return *run.answer;
  }
  if (run.cancelEvent) front.cancelAvailable(run.cancelEvent->handle());
  RunOutcome outcome = startReadAndWait(action, program, run.arguments, front, creationFlags);
  front.finished(outcome);
  return outcome;
}

RunOutcome notRunOutcome(const std::string& why) { return {exitNotRun, describeNotRun(why), std::nullopt}; }

RunOutcome outcomeCatchingAll(FunctionRef<RunOutcome()> run) {
  try {
    return run();
  } catch (const std::exception& unexpected) {
    return notRunOutcome(std::string("unexpected failure: ") + unexpected.what());
  } catch (...) {
    return notRunOutcome("unexpected failure");
  }
}

}  // namespace quorvane
