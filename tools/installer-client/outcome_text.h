// What a fetcher run's exit code and last reported code mean, in one sentence for a person.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "src/base/progress_line.h"

namespace quorvane {

enum class ClientAction { Download, Cleanup, CheckUrl };

// The installer side's own exit codes, beside the fetcher's (QUORVANE_EXIT_CODES, none of these):
// the fetcher could not be run (a wrong argument, a failed start),
constexpr int exitNotRun = 64;
// the fetcher was refused before the start: not the program this build may start, or not in a
// folder that only administrators can change,
constexpr int exitRefused = 65;
// a download whose fetcher exited 0 without a last line "complete" with code 0: nothing says
// that the payload is in place.
constexpr int exitEndedWithoutCompletion = 66;

// The exit code of a run: the fetcher's, but exitEndedWithoutCompletion for a download that
// exited 0 without reporting completion. last: the last progress line, when there was one.
int runExitCode(ClientAction action, int fetcherExitCode, const std::optional<ProgressLine>& last);

// exitCode: the run's (runExitCode); lastCode and lastStage: the code and stage of the last progress
// line, when there was one (the stage says what the last line was when the run ended without
// reporting completion).
std::string describeOutcome(ClientAction action, int exitCode, std::optional<std::uint32_t> lastCode,
                            std::optional<Stage> lastStage = std::nullopt);

// The same for a run whose last progress line, when there was one, is last.
std::string describeRun(ClientAction action, int exitCode, const std::optional<ProgressLine>& last);

// Why a download or cleanup for another payload than builtDigest's (the one that the fetcher
// fetches) is not started, in one sentence.
std::string describeOtherPayload(const std::wstring& builtDigest);

// Why the fetcher could not be run, in the sentence of a front end that answers in sentences:
// "The fetcher could not be run: <why>.".
std::string describeNotRun(const std::string& why);

// The name of a Windows or WinHTTP error code, or empty when the table does not know it.
const char* errorName(std::uint32_t code);

}  // namespace quorvane
