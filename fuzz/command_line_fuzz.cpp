// parseCommandLine over arbitrary argument vectors: it either raises the one misuse failure
// (5, 87) or returns the mode and options that the arguments name, never anything else.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "src/base/failure.h"
#include "src/run/command_line.h"

using namespace quorvane;

namespace {

using fuzz::require;

// The value that the last pair with this name gives, as the options are read in pairs.
std::wstring lastValueOf(const std::vector<std::wstring>& args, std::wstring_view name) {
  std::wstring value;
  for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == name) value = args[i + 1];
  }
  return value;
}

bool isModeWord(const std::vector<std::wstring>& args) {
  return args.size() == 3 && (args[1] == L"--validate-url-only" || args[1] == L"--cleanup");
}

// Whether the arguments are a complete, well-formed set of download options.
bool downloadOptionsValid(const std::vector<std::wstring>& args) {
  if (args.size() % 2 == 0) return false;
  for (std::size_t i = 1; i < args.size(); i += 2) {
    if (args[i] != L"--cache-dir" && args[i] != L"--status" && args[i] != L"--cancel-event") return false;
  }
  return !lastValueOf(args, L"--cache-dir").empty() && !lastValueOf(args, L"--status").empty() &&
         !lastValueOf(args, L"--cancel-event").empty();
}

void checkDownloadOptions(const std::vector<std::wstring>& args, const RunOptions& options) {
  require(!isModeWord(args), "a mode word with one argument chooses its mode");
  require(downloadOptionsValid(args), "only well-formed download options are accepted");
  require(options.cacheDir == lastValueOf(args, L"--cache-dir"), "cacheDir is the last --cache-dir value");
  require(options.statusPath == lastValueOf(args, L"--status"), "statusPath is the last --status value");
  require(options.cancelEventName == lastValueOf(args, L"--cancel-event"),
          "cancelEventName is the last --cancel-event value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Arguments are separated by NULs; an empty text stands for no arguments at all.
  std::wstring text = fuzz::wideText(data, size);
  std::vector<std::wstring> args;
  if (!text.empty()) args = fuzz::splitAtNul(text);
  args.insert(args.begin(), L"quorvane-fetch.exe");
  if (args.size() > 64) return 0;
  std::vector<const wchar_t*> argv;
  for (const std::wstring& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);

  try {
    CommandLine line = parseCommandLine(static_cast<int>(args.size()), argv.data());
    bool twoArguments = args.size() == 3;
    switch (line.mode) {
      case RunMode::ValidateUrl:
        require(twoArguments && args[1] == L"--validate-url-only" && line.argument == args[2],
                "validate mode only for --validate-url-only and one URL");
        break;
      case RunMode::Cleanup:
        require(twoArguments && args[1] == L"--cleanup" && line.argument == args[2],
                "cleanup mode only for --cleanup and one directory");
        break;
      case RunMode::Download:
        checkDownloadOptions(args, line.options);
        break;
    }
  } catch (const Failure& failure) {
    require(failure.category == FailureCategory::Local && failure.code == 87 && !failure.retryable,
            "every misuse is Failure (5, 87)");
    require(!isModeWord(args) && !downloadOptionsValid(args), "a well-formed command line is accepted");
  }
  return 0;
}
