// parseCommandLine: the choice of mode and the options of the download mode. (Misuses are
// tested on the program as a process, tests/e2e/test_command_line.py.)
#include "src/run/command_line.h"

#include <gtest/gtest.h>

#include <vector>

#include "src/base/failure.h"

using namespace quorvane;

namespace {

CommandLine parse(std::vector<const wchar_t*> arguments) {
  arguments.insert(arguments.begin(), L"quorvane-fetch.exe");
  return parseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

TEST(CommandLine, ValidateUrlModeTakesItsOneArgument) {
  CommandLine line = parse({L"--validate-url-only", L"https://x/"});
  EXPECT_EQ(line.mode, RunMode::ValidateUrl);
  EXPECT_EQ(line.argument, L"https://x/");
}

TEST(CommandLine, CleanupModeTakesItsOneArgument) {
  CommandLine line = parse({L"--cleanup", L"C:\\ProgramData\\Quorvane"});
  EXPECT_EQ(line.mode, RunMode::Cleanup);
  EXPECT_EQ(line.argument, L"C:\\ProgramData\\Quorvane");
}

TEST(CommandLine, ModeArgumentMayBeEmptyOrLookLikeAnOption) {
  EXPECT_EQ(parse({L"--validate-url-only", L""}).argument, L"");
  EXPECT_EQ(parse({L"--cleanup", L"--cache-dir"}).argument, L"--cache-dir");
}

TEST(CommandLine, DownloadOptionsInAnyOrderStoredUnchanged) {
  CommandLine line = parse({L"--cancel-event", L" e ", L"--status", L"s", L"--cache-dir", L"c"});
  EXPECT_EQ(line.mode, RunMode::Download);
  EXPECT_EQ(line.options.cacheDir, L"c");
  EXPECT_EQ(line.options.statusPath, L"s");
  EXPECT_EQ(line.options.cancelEventName, L" e ");  // never trimmed
}

TEST(CommandLine, RepeatedOptionKeepsTheLastValue) {
  CommandLine line = parse({L"--cache-dir", L"first", L"--status", L"s", L"--cancel-event", L"e",
                            L"--cache-dir", L"second"});
  EXPECT_EQ(line.options.cacheDir, L"second");
  line = parse({L"--cache-dir", L"", L"--status", L"s", L"--cancel-event", L"e", L"--cache-dir", L"c"});
  EXPECT_EQ(line.options.cacheDir, L"c");
}

TEST(CommandLine, MisuseIsLocalFailure87) {
  try {
    parse({L"--cache-dir", L"c"});
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.category, FailureCategory::Local);
    EXPECT_EQ(failure.code, 87);
    EXPECT_FALSE(failure.retryable);
  }
}

}  // namespace
