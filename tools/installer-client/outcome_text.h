// What a fetcher run's exit code and last reported code mean, in one sentence for a person.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "src/base/progress_line.h"

enum class ClientAction { Download, Cleanup, CheckUrl };

// The installer side's own exit codes, beside the fetcher's (0 2 3 4 5 6):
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

// exitCode: the run's (runExitCode); lastCode: the code of the last progress line, when there was one.
std::string describeOutcome(ClientAction action, int exitCode, std::optional<std::uint32_t> lastCode);

// The name of a Windows or WinHTTP error code, or empty when the table does not know it.
const char* errorName(std::uint32_t code);
