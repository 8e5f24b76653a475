// The command line: which mode runs, and the options of the download mode.
#pragma once

#include <string>

namespace quorvane {

enum class RunMode { ValidateUrl, Cleanup, Download };

struct RunOptions {
  std::wstring cacheDir;
  std::wstring statusPath;
  std::wstring cancelEventName;
};

struct CommandLine {
  RunMode mode = RunMode::Download;
  RunOptions options;     // the download mode
  std::wstring argument;  // the URL or the directory of the other two modes
};

// Raises Failure (Local, ERROR_INVALID_PARAMETER) on any misuse. argv[0] is the program path and is ignored.
CommandLine parseCommandLine(int argc, const wchar_t* const* argv);

}  // namespace quorvane
