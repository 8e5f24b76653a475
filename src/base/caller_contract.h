// What the fetcher and the programs that start it (tools/: the reference client, the NSIS plugin)
// agree on: the command line, the cancel event's name, where the cache lies, the progress line,
// the program's own codes and the exit codes. Both sides include this one header, so that
// neither can change a word of it alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace CommandOption {

// The URL check and the cleanup take one argument each; the download takes the three options below.
inline constexpr wchar_t validateUrl[] = L"--validate-url-only";
inline constexpr wchar_t cleanup[] = L"--cleanup";
inline constexpr wchar_t cacheDir[] = L"--cache-dir";
inline constexpr wchar_t status[] = L"--status";
inline constexpr wchar_t cancelEvent[] = L"--cancel-event";

}  // namespace CommandOption

namespace CancelEventName {

// The prefix exactly, letter case included, then 1 to maxSuffixLength hexadecimal digits.
inline constexpr wchar_t prefix[] = L"Local\\QuorvaneDownloadCancel-";
inline constexpr std::size_t maxSuffixLength = 64;

}  // namespace CancelEventName

// <ProgramData>\Quorvane\InstallerCache\<the payload's SHA-256 in 64 hexadecimal digits>, holding
// the status file and, once verified, the payload.
namespace CachePlace {

inline constexpr wchar_t companyDirectory[] = L"Quorvane";
inline constexpr wchar_t storeDirectory[] = L"InstallerCache";
inline constexpr std::size_t digestLength = 64;
inline constexpr wchar_t statusFile[] = L"status.txt";
inline constexpr wchar_t payloadFile[] = L"payload.7z";

}  // namespace CachePlace

// One line on standard output and in the status file:
//   FAC_PROGRESS|stage|done|total|rate|attempt|code
namespace ProgressLineForm {

inline constexpr char tag[] = "FAC_PROGRESS";
inline constexpr char separator = '|';
inline constexpr std::size_t fieldCount = 7;

}  // namespace ProgressLineForm

namespace Stage {

inline constexpr char connecting[] = "connecting";
inline constexpr char downloading[] = "downloading";
inline constexpr char verifying[] = "verifying";
inline constexpr char complete[] = "complete";
inline constexpr char retrying[] = "retrying";
inline constexpr char cancelled[] = "cancelled";
inline constexpr char error[] = "error";

}  // namespace Stage

// The program's own failure codes. Every other code is a Windows or WinHTTP error and goes by its
// ERROR_* name; of those, a wrong digest is ERROR_CRC, a cancelled run ERROR_CANCELLED and an
// unexpected failure ERROR_UNHANDLED_EXCEPTION.
namespace FailureCode {

// An HTTP status that a request does not accept is reported as this base plus the status.
inline constexpr std::int32_t httpStatusBase = 100000;

// Conditions of a response or a payload that no system call reports.
inline constexpr std::int32_t badContentRange = 200001;
inline constexpr std::int32_t validatorChanged = 200002;
inline constexpr std::int32_t badContentLength = 200003;
inline constexpr std::int32_t tooMuchData = 200004;
inline constexpr std::int32_t contentEncoded = 200005;

}  // namespace FailureCode

// The exit code of every mode: success, or the category of the failure that ended the run.
namespace ExitCode {

inline constexpr int success = 0;
inline constexpr int cancelled = 2;
inline constexpr int network = 3;
inline constexpr int integrity = 4;
inline constexpr int local = 5;
inline constexpr int urlPolicy = 6;

}  // namespace ExitCode
