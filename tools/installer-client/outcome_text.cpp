#include "tools/installer-client/outcome_text.h"

#include <array>

namespace {

struct NamedCode {
  std::uint32_t code;
  const char* name;
};

constexpr std::array<NamedCode, 42> errorNames = {{
    {1, "ERROR_INVALID_FUNCTION"},
    {2, "ERROR_FILE_NOT_FOUND"},
    {3, "ERROR_PATH_NOT_FOUND"},
    {5, "ERROR_ACCESS_DENIED"},
    {13, "ERROR_INVALID_DATA"},
    {23, "ERROR_CRC"},
    {32, "ERROR_SHARING_VIOLATION"},
    {38, "ERROR_HANDLE_EOF"},
    {39, "ERROR_HANDLE_DISK_FULL"},
    {80, "ERROR_FILE_EXISTS"},
    {87, "ERROR_INVALID_PARAMETER"},
    {112, "ERROR_DISK_FULL"},
    {122, "ERROR_INSUFFICIENT_BUFFER"},
    {145, "ERROR_DIR_NOT_EMPTY"},
    {161, "ERROR_BAD_PATHNAME"},
    {183, "ERROR_ALREADY_EXISTS"},
    {574, "ERROR_UNHANDLED_EXCEPTION"},
    {1223, "ERROR_CANCELLED"},
    {1307, "ERROR_INVALID_OWNER"},
    {1460, "ERROR_TIMEOUT"},
    {12001, "ERROR_WINHTTP_OUT_OF_HANDLES"},
    {12002, "ERROR_WINHTTP_TIMEOUT"},
    {12004, "ERROR_WINHTTP_INTERNAL_ERROR"},
    {12005, "ERROR_WINHTTP_INVALID_URL"},
    {12006, "ERROR_WINHTTP_UNRECOGNIZED_SCHEME"},
    {12007, "ERROR_WINHTTP_NAME_NOT_RESOLVED"},
    {12009, "ERROR_WINHTTP_INVALID_OPTION"},
    {12017, "ERROR_WINHTTP_OPERATION_CANCELLED"},
    {12029, "ERROR_WINHTTP_CANNOT_CONNECT"},
    {12030, "ERROR_WINHTTP_CONNECTION_ERROR"},
    {12152, "ERROR_WINHTTP_INVALID_SERVER_RESPONSE"},
    {12156, "ERROR_WINHTTP_REDIRECT_FAILED"},
    {12157, "ERROR_WINHTTP_SECURE_CHANNEL_ERROR"},
    {12166, "ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT"},
    {12175, "ERROR_WINHTTP_SECURE_FAILURE"},
    {12178, "ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR"},
    {12180, "ERROR_WINHTTP_AUTODETECTION_FAILED"},
    {200001, "a ranged reply with a missing or wrong Content-Range"},
    {200002, "the server's version of the payload changed"},
    {200003, "a wrong Content-Length"},
    {200004, "the server sent more data than asked for"},
    {200005, "an encoded body (Content-Encoding other than identity)"},
}};

constexpr std::uint32_t httpStatusBase = 100000;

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

const char* successText(ClientAction action) {
  switch (action) {
    case ClientAction::Download:
      return "Done: the payload is verified and in place as payload.7z.";
    case ClientAction::Cleanup:
      return "Done: the cache directory and every file in it have been removed.";
    case ClientAction::CheckUrl:
      return "The URL is the permitted download URL.";
  }
  return "Done.";
}

}  // namespace

std::string describeOutcome(ClientAction action, int exitCode, std::optional<std::uint32_t> lastCode) {
  switch (exitCode) {
    case 0:
      return successText(action);
    case 2:
      return "Cancelled: the download stopped; the files so far stay in the cache for the next run.";
    case 3:
      return withCode("Network failure", lastCode);
    case 4:
      return withCode("Integrity failure: the downloaded payload was wrong and has been deleted", lastCode);
    case 5:
      return withCode("Local failure (command line, cache directory, files or lock)", lastCode);
    case 6:
      return "URL policy: the URL is not the permitted download URL.";
    default:
      return "The fetcher ended with the unexpected exit code " + std::to_string(exitCode) + ".";
  }
}
