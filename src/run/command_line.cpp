#include "src/run/command_line.h"

#include <string_view>

#include "platform/win32.h"
#include "src/base/caller_contract.h"
#include "src/base/failure.h"

namespace quorvane {

namespace {

std::wstring* optionField(RunOptions& options, std::wstring_view name) {
  if (name == CommandOption::cacheDir) return &options.cacheDir;
  if (name == CommandOption::status) return &options.statusPath;
  if (name == CommandOption::cancelEvent) return &options.cancelEventName;
  return nullptr;
}

RunOptions parseDownloadOptions(int argc, const wchar_t* const* argv) {
  RunOptions options;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) raiseError(FailureCategory::Local, ERROR_INVALID_PARAMETER);
    std::wstring* field = optionField(options, argv[i]);
    if (field == nullptr) raiseError(FailureCategory::Local, ERROR_INVALID_PARAMETER);
    *field = argv[i + 1];
  }
  if (options.cacheDir.empty() || options.statusPath.empty() || options.cancelEventName.empty()) {
    raiseError(FailureCategory::Local, ERROR_INVALID_PARAMETER);
  }
  return options;
}

}  // namespace

CommandLine parseCommandLine(int argc, const wchar_t* const* argv) {
  CommandLine result;
  if (argc == 3 && argv[1] == std::wstring_view(CommandOption::validateUrl)) {
    result.mode = RunMode::ValidateUrl;
    result.argument = argv[2];
  } else if (argc == 3 && argv[1] == std::wstring_view(CommandOption::cleanup)) {
    result.mode = RunMode::Cleanup;
    result.argument = argv[2];
  } else {
    result.mode = RunMode::Download;
    result.options = parseDownloadOptions(argc, argv);
  }
  return result;
}

}  // namespace quorvane
