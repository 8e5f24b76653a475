// What the fetcher and the programs that start it (tools/: the reference client, the NSIS plugin)
// agree on: the command line, the cancel event's name, where the cache lies, the progress line
// and its stages, the program's own codes and the exit codes. Both sides include this one header,
// so that neither can change a word of it alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane {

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

// The contract's lists, each expanded where a type or a table is made of it: an entry added here
// is known to the fetcher and to its callers alike, or the build stops where it is not handled.

// Each stage: its enumerator, the word on the line, and whether its line may carry a failure's
// code (every other stage's line carries 0), in the order of the enumerators.
#define QUORVANE_STAGES(X)                   \
  X(connecting, "connecting", false)         \
  X(downloading, "downloading", false)       \
  X(verifying, "verifying", false)           \
  X(complete, "complete", false)             \
  X(retrying, "retrying", true)              \
  X(cancelled, "cancelled", true)            \
  X(error, "error", true)

// The exit code of every mode: success, or the category of the failure that ended the run. Each
// entry: its name among the exit codes, the FailureCategory that ends a run with it (src/base/
// failure.h), its value.
#define QUORVANE_EXIT_CODES(X)    \
  X(success, None, 0)             \
  X(cancelled, Cancelled, 2)      \
  X(network, Network, 3)          \
  X(integrity, Integrity, 4)      \
  X(local, Local, 5)              \
  X(urlPolicy, UrlPolicy, 6)

// The codes that the last line may carry and that a caller names to a person. OWN: the program's
// own codes, conditions of a response or a payload that no system call reports (enumerator,
// value, the sentence a person reads). SYSTEM: the Windows and WinHTTP errors, which go by their
// ERROR_* name, their value the platform's (platform/win32.h, where the list is expanded); of
// those, a wrong digest is ERROR_CRC, a cancelled run ERROR_CANCELLED and an unexpected failure
// ERROR_UNHANDLED_EXCEPTION.
#define QUORVANE_FAILURE_CODES(OWN, SYSTEM)                                                   \
  SYSTEM(ERROR_INVALID_FUNCTION)                                                              \
  SYSTEM(ERROR_FILE_NOT_FOUND)                                                                \
  SYSTEM(ERROR_PATH_NOT_FOUND)                                                                \
  SYSTEM(ERROR_ACCESS_DENIED)                                                                 \
  SYSTEM(ERROR_INVALID_DATA)                                                                  \
  SYSTEM(ERROR_CRC)                                                                           \
  SYSTEM(ERROR_SHARING_VIOLATION)                                                             \
  SYSTEM(ERROR_HANDLE_EOF)                                                                    \
  SYSTEM(ERROR_HANDLE_DISK_FULL)                                                              \
  SYSTEM(ERROR_FILE_EXISTS)                                                                   \
  SYSTEM(ERROR_INVALID_PARAMETER)                                                             \
  SYSTEM(ERROR_DISK_FULL)                                                                     \
  SYSTEM(ERROR_INSUFFICIENT_BUFFER)                                                           \
  SYSTEM(ERROR_DIR_NOT_EMPTY)                                                                 \
  SYSTEM(ERROR_BAD_PATHNAME)                                                                  \
  SYSTEM(ERROR_ALREADY_EXISTS)                                                                \
  SYSTEM(ERROR_UNHANDLED_EXCEPTION)                                                           \
  SYSTEM(ERROR_CANCELLED)                                                                     \
  SYSTEM(ERROR_INVALID_OWNER)                                                                 \
  SYSTEM(ERROR_TIMEOUT)                                                                       \
  SYSTEM(ERROR_WINHTTP_OUT_OF_HANDLES)                                                        \
  SYSTEM(ERROR_WINHTTP_TIMEOUT)                                                               \
  SYSTEM(ERROR_WINHTTP_INTERNAL_ERROR)                                                        \
  SYSTEM(ERROR_WINHTTP_INVALID_URL)                                                           \
  SYSTEM(ERROR_WINHTTP_UNRECOGNIZED_SCHEME)                                                   \
  SYSTEM(ERROR_WINHTTP_NAME_NOT_RESOLVED)                                                     \
  SYSTEM(ERROR_WINHTTP_INVALID_OPTION)                                                        \
  SYSTEM(ERROR_WINHTTP_OPERATION_CANCELLED)                                                   \
  SYSTEM(ERROR_WINHTTP_CANNOT_CONNECT)                                                        \
  SYSTEM(ERROR_WINHTTP_CONNECTION_ERROR)                                                      \
  SYSTEM(ERROR_WINHTTP_INVALID_SERVER_RESPONSE)                                               \
  SYSTEM(ERROR_WINHTTP_REDIRECT_FAILED)                                                       \
  SYSTEM(ERROR_WINHTTP_SECURE_CHANNEL_ERROR)                                                  \
  SYSTEM(ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT)                                                 \
  SYSTEM(ERROR_WINHTTP_SECURE_FAILURE)                                                        \
  SYSTEM(ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR)                                              \
  SYSTEM(ERROR_WINHTTP_AUTODETECTION_FAILED)                                                  \
  OWN(badContentRange, 200001, "a ranged reply with a missing or wrong Content-Range")        \
  OWN(validatorChanged, 200002, "the server's version of the payload changed")                \
  OWN(badContentLength, 200003, "a wrong Content-Length")                                     \
  OWN(tooMuchData, 200004, "the server sent more data than asked for")                        \
  OWN(contentEncoded, 200005, "an encoded body (Content-Encoding other than identity)")

// One line on standard output and in the status file, after the tag: these fields in this order,
// each after a separator, then a line feed:
//   FAC_PROGRESS|stage|done|total|rate|attempt|code
// Each field: its member of ProgressLine (src/base/progress_line.h) and its type, which says how
// it is written: a stage by its word, a number in decimal without sign (unsigned) or with a minus
// sign only when negative (signed), never with a leading zero.
#define QUORVANE_PROGRESS_FIELDS(X) \
  X(stage, Stage)                    \
  X(bytesDone, std::uint64_t)        \
  X(bytesTotal, std::uint64_t)       \
  X(bytesPerSecond, std::uint64_t)   \
  X(attempt, std::int32_t)           \
  X(code, std::uint32_t)

enum class Stage {
#define QUORVANE_STAGE_ENUMERATOR(name, word, carriesCode) name,
  QUORVANE_STAGES(QUORVANE_STAGE_ENUMERATOR)
#undef QUORVANE_STAGE_ENUMERATOR
};

namespace ProgressLineForm {

inline constexpr char tag[] = "FAC_PROGRESS";
inline constexpr char separator = '|';
inline constexpr char lineEnd = '\n';
// The tag and the fields.
#define QUORVANE_COUNT_FIELD(name, type) +1
inline constexpr std::size_t fieldCount = 1 QUORVANE_PROGRESS_FIELDS(QUORVANE_COUNT_FIELD);
#undef QUORVANE_COUNT_FIELD

}  // namespace ProgressLineForm

namespace FailureCode {

// An HTTP status that a request does not accept is reported as this base plus the status.
inline constexpr std::int32_t httpStatusBase = 100000;

#define QUORVANE_OWN_CODE(name, value, sentence) inline constexpr std::int32_t name = value;
#define QUORVANE_SYSTEM_CODE(name)
QUORVANE_FAILURE_CODES(QUORVANE_OWN_CODE, QUORVANE_SYSTEM_CODE)
#undef QUORVANE_OWN_CODE
#undef QUORVANE_SYSTEM_CODE

}  // namespace FailureCode

namespace ExitCode {

#define QUORVANE_EXIT_CODE(name, category, value) inline constexpr int name = value;
QUORVANE_EXIT_CODES(QUORVANE_EXIT_CODE)
#undef QUORVANE_EXIT_CODE

}  // namespace ExitCode

}  // namespace quorvane
