#include "tools/installer-client/outcome_text.h"

#include "platform/win32.h"
#include "src/base/caller_contract.h"

namespace quorvane {

namespace {

struct NamedCode {
  std::uint32_t code;
  const char* name;
};

// The contract's list: a Windows or WinHTTP error by its name, the program's own by its sentence.
constexpr NamedCode errorNames[] = {
#define QUORVANE_NAMED_OWN_CODE(name, value, sentence) {FailureCode::name, sentence},
#define QUORVANE_NAMED_SYSTEM_CODE(name) {name, #name},
    QUORVANE_FAILURE_CODES(QUORVANE_NAMED_OWN_CODE, QUORVANE_NAMED_SYSTEM_CODE)
#undef QUORVANE_NAMED_OWN_CODE
#undef QUORVANE_NAMED_SYSTEM_CODE
};

constexpr std::uint32_t httpStatusBase = FailureCode::httpStatusBase;

std::string withCode(const char* sentence, std::optional<std::uint32_t> code) {
  std::string text = sentence;
  if (!code) return text + ".";
  if (*code > httpStatusBase && *code < httpStatusBase + 1000) {
    return text + ": the server answered HTTP " + std::to_string(*code - httpStatusBase) + ".";
  }
  const char* name = errorName(*code);
  text += ": ";
  text += *name ? name : "code";
  text += " (" + std::to_string(*code) + ").";
  return text;
}

}  // namespace

const char* errorName(std::uint32_t code) {
  for (const NamedCode& entry : errorNames) {
    if (entry.code == code) return entry.name;
  }
  return "";
}

namespace {

constexpr std::uint32_t codeWrongDigest = ERROR_CRC;
constexpr std::uint32_t codeTooMuchData = FailureCode::tooMuchData;
constexpr std::uint32_t codeEntityChanged = FailureCode::validatorChanged;
constexpr std::uint32_t codeRangeNotSatisfiable = httpStatusBase + 416;
constexpr std::uint32_t codeUnexpected = ERROR_UNHANDLED_EXCEPTION;

const char* keptForNextRun = " What was fetched stays in the cache for the next run.";

bool is(std::optional<std::uint32_t> code, std::uint32_t value) { return code && *code == value; }

std::string networkText(std::optional<std::uint32_t> lastCode) {
  std::string text = withCode("Network failure", lastCode);
  // The two answers that show the server's copy is not the one the partial download belongs to.
  if (is(lastCode, codeEntityChanged) || is(lastCode, codeRangeNotSatisfiable)) {
    return text + " The partial download was discarded; the next run starts from the beginning.";
  }
  return text + keptForNextRun;
}

std::string integrityText(std::optional<std::uint32_t> lastCode) {
  if (is(lastCode, codeWrongDigest)) {
    return withCode("Integrity failure: the downloaded payload had the wrong digest and has been deleted", lastCode) +
           " The next run downloads it again from the beginning.";
  }
  if (is(lastCode, codeTooMuchData)) {
    return withCode("Integrity failure: the server sent more data than asked for, which was not written", lastCode) +
           keptForNextRun;
  }
  return withCode("Integrity failure", lastCode);
}

std::string downloadLocalText(std::optional<std::uint32_t> lastCode) {
  if (!lastCode) {
    return "Refused before the download took the cache directory, so no progress line was written: the "
           "command line, the cancel event, the cache directory's place or protection, or its lock held by "
           "another run (exit code 5).";
  }
  if (*lastCode == codeUnexpected) return withCode("Unexpected failure inside the fetcher", lastCode) + keptForNextRun;
  return withCode("Local failure (cache directory, files or security)", lastCode) + keptForNextRun;
}

// What the last line was, for a run that exited 0 without reporting completion.
std::string endedWithoutCompletionText(std::optional<std::uint32_t> lastCode, std::optional<Stage> lastStage) {
  std::string why = "exit code 0 without a last \"complete\" line";
  if (lastStage == Stage::complete && lastCode) {
    const char* name = errorName(*lastCode);
    why = "exit code 0, but its last line was \"complete\" with code " + std::to_string(*lastCode) +
          (*name ? std::string(" (") + name + ")" : std::string());
  } else if (lastStage) {
    why = std::string("exit code 0 after a last \"") + stageWord(*lastStage) + "\" line, without a \"complete\" line";
  }
  return "The fetcher ended without reporting completion (" + why + "), so the payload is not known to be in place.";
}

// The fetcher's exit codes as one type: each switch over it names every code of the list, so a
// code added there stops the build here until it has its sentence.
enum class FetcherExit {
#define QUORVANE_FETCHER_EXIT(name, category, value) name = value,
  QUORVANE_EXIT_CODES(QUORVANE_FETCHER_EXIT)
#undef QUORVANE_FETCHER_EXIT
};

// A code of the installer side's own that was also the fetcher's would give one exit code two meanings.
#define QUORVANE_NOT_A_CALLER_CODE(name, category, value)                                  \
  static_assert(value != exitNotRun && value != exitRefused && value != exitEndedWithoutCompletion, \
                "the exit code " #name " is one of the installer side's own");
QUORVANE_EXIT_CODES(QUORVANE_NOT_A_CALLER_CODE)
#undef QUORVANE_NOT_A_CALLER_CODE

// None for a code outside the list (a crash's, for one): that gets the unexpected code's sentence.
std::optional<FetcherExit> fetcherExit(int exitCode) {
  switch (exitCode) {
#define QUORVANE_FETCHER_EXIT_CASE(name, category, value) \
  case ExitCode::name:                                    \
    return FetcherExit::name;
    QUORVANE_EXIT_CODES(QUORVANE_FETCHER_EXIT_CASE)
#undef QUORVANE_FETCHER_EXIT_CASE
    default:
      return std::nullopt;
  }
}

std::string downloadText(int exitCode, std::optional<std::uint32_t> lastCode, std::optional<Stage> lastStage) {
  if (exitCode == exitEndedWithoutCompletion) return endedWithoutCompletionText(lastCode, lastStage);
  std::optional<FetcherExit> fetcher = fetcherExit(exitCode);
  if (!fetcher) return "";
  switch (*fetcher) {
    case FetcherExit::success:
      return "Done: the payload is verified and in place as payload.7z.";
    case FetcherExit::cancelled:
      return withCode("Cancelled: the download stopped", lastCode) + keptForNextRun;
    case FetcherExit::network:
      return networkText(lastCode);
    case FetcherExit::integrity:
      return integrityText(lastCode);
    case FetcherExit::local:
      return downloadLocalText(lastCode);
    case FetcherExit::urlPolicy:
      return "URL policy: the built-in download URL is not the permitted one.";
  }
  return "";
}

// The cleanup and the URL check write no progress line: the exit code alone tells. The codes that
// they never end with get the unexpected code's sentence.
std::string cleanupText(int exitCode) {
  std::optional<FetcherExit> fetcher = fetcherExit(exitCode);
  if (!fetcher) return "";
  switch (*fetcher) {
    case FetcherExit::success:
      return "Done: the cache directory and every file in it have been removed (the folders above it stay).";
    case FetcherExit::local:
      return "Cleanup failed (exit code 5): the directory is not the fixed one or fails its checks, another run "
             "holds its lock, a file could not be deleted, or it holds a file the fetcher does not know, which "
             "stays with the directory (the fetcher's own files, payload.7z included, are deleted then).";
    case FetcherExit::cancelled:
    case FetcherExit::network:
    case FetcherExit::integrity:
    case FetcherExit::urlPolicy:
      break;
  }
  return "";
}

std::string checkUrlText(int exitCode) {
  std::optional<FetcherExit> fetcher = fetcherExit(exitCode);
  if (!fetcher) return "";
  switch (*fetcher) {
    case FetcherExit::success:
      return "The URL is the permitted download URL.";
    case FetcherExit::local:
      return "The fetcher refused its command line (exit code 5).";
    case FetcherExit::urlPolicy:
      return "URL policy: the URL is not the permitted download URL.";
    case FetcherExit::cancelled:
    case FetcherExit::network:
    case FetcherExit::integrity:
      break;
  }
  return "";
}

}  // namespace

int runExitCode(ClientAction action, int fetcherExitCode, const std::optional<ProgressLine>& last) {
  if (action != ClientAction::Download || fetcherExitCode != 0) return fetcherExitCode;
  bool reportedCompletion = last && last->stage == Stage::complete && last->code == 0;
  return reportedCompletion ? 0 : exitEndedWithoutCompletion;
}

std::string describeOutcome(ClientAction action, int exitCode, std::optional<std::uint32_t> lastCode,
                            std::optional<Stage> lastStage) {
  std::string text;
  switch (action) {
    case ClientAction::Download:
      text = downloadText(exitCode, lastCode, lastStage);
      break;
    case ClientAction::Cleanup:
      text = cleanupText(exitCode);
      break;
    case ClientAction::CheckUrl:
      text = checkUrlText(exitCode);
      break;
  }
  if (!text.empty()) return text;
  return "The fetcher ended with the unexpected exit code " + std::to_string(exitCode) + ".";
}

std::string describeRun(ClientAction action, int exitCode, const std::optional<ProgressLine>& last) {
  if (!last) return describeOutcome(action, exitCode, std::nullopt);
  return describeOutcome(action, exitCode, last->code, last->stage);
}

std::string describeOtherPayload(const std::wstring& builtDigest) {
  constexpr std::size_t shownDigits = 16;
  std::string shown;
  for (std::size_t i = 0; i < builtDigest.size() && i < shownDigits; ++i) shown += static_cast<char>(builtDigest[i]);
  return "The fetcher was not started: the payload digest is not that of the payload this quorvane-fetch.exe fetches "
         "(" + shown + "...). Give the SHA-256 of the payload that the fetcher was built for.";
}

std::string describeNotRun(const std::string& why) { return "The fetcher could not be run: " + why + "."; }

}  // namespace quorvane
