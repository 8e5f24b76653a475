// One run of the fetcher, as every installer front end makes it: the checks of its arguments,
// the cancel event of a download, the trusted start, the lines (the last one kept), the wait and
// the outcome in one sentence. A front end adds only what is its own through RunFront: how the
// lines are read and shown, and how a person asks for the cancel.
#pragma once

#include <optional>
#include <string>

#include "platform/win32.h"
#include "src/base/function_ref.h"
#include "src/base/progress_line.h"
#include "tools/installer-client/outcome_text.h"

namespace quorvane {

// Why the fetcher did not start.
enum class NotStarted {
  NotADigest,     // the digest is not 64 ASCII hexadecimal digits: exitNotRun
  OtherPayload,   // the digest is not that of the payload this fetcher fetches: exitNotRun
  NoProgramData,  // the system names no ProgramData folder: exitNotRun
  NoCancelEvent,  // no fresh cancel event could be made: exitNotRun, with error
  Refused,        // not the fetcher this build may start (checkFetcher): exitRefused
  DidNotStart,    // the system did not start it: exitNotRun, with error
};

struct RunOutcome {
  int exitCode;
  std::string sentence;                  // what happened, for a person, in one line
  std::optional<NotStarted> notStarted;  // set when the fetcher did not run
  DWORD error = ERROR_SUCCESS;           // the Windows error of NoCancelEvent and DidNotStart
};

// What a front end does during a run. Every hook does nothing by default.
class RunFront {
 public:
  virtual ~RunFront() = default;

  // A download's cancel event, from before the fetcher starts until finished() has returned, when
  // it is closed: SetEvent asks the fetcher to stop, which then still reports its last line.
  virtual void cancelAvailable(HANDLE cancelEvent) { (void)cancelEvent; }

  // Called once the fetcher runs: readToEnd reads its lines until it closes its output, calling
  // show or otherLine for each. Here on the calling thread; a front end with windows calls it on
  // a thread of its own and answers them meanwhile.
  virtual void readLines(FunctionRef<void()> readToEnd) { readToEnd(); }

  // Each progress line, on the thread that reads.
  virtual void show(const ProgressLine& line) { (void)line; }

  // A line that is not a progress line; the run then has no last line until the next one.
  virtual void otherLine(const std::string& text) { (void)text; }

  // The outcome of every run, started or not, before runFetcher returns it.
  virtual void finished(const RunOutcome& outcome) { (void)outcome; }
};

// The answer of a setup plugin whose call did not get as far as the fetcher: exitNotRun, and why.
RunOutcome notRunOutcome(const std::string& why);

// Calls `run` and gives its outcome; whatever it throws (a system DLL that cannot be loaded, no
// memory) becomes exitNotRun with "unexpected failure", so that a plugin inside a setup's process
// answers its script instead of ending the setup.
RunOutcome outcomeCatchingAll(FunctionRef<RunOutcome()> run);

// Runs `action` with the fetcher at `program`; target is the payload digest for Download and
// Cleanup (64 hexadecimal digits in either case), the URL for CheckUrl. creationFlags go to the
// start (FetcherProcess::start). Raises only what the allocator raises.
RunOutcome runFetcher(ClientAction action, const std::wstring& program, const std::wstring& target, RunFront& front,
                      DWORD creationFlags = 0);

}  // namespace quorvane
