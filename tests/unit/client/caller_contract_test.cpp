// Both sides of the fetcher's command line and progress line, each read by the other: what the
// installer side builds, the fetcher parses into the same fields; what the fetcher writes, the
// installer side reads back stage for stage.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "src/base/caller_contract.h"
#include "src/cache/cache_layout.h"
#include "src/run/command_line.h"
#include "src/status/status_reporter.h"
#include "tools/installer-client/fetcher_contract.h"
#include "tests/unit/temp_drive.h"
#include "tests/unit/test_source.h"
#include "tools/installer-client/progress_line.h"

namespace {

// The total that the fetcher's reporter is given; the client reads it back.
constexpr std::uint64_t payloadTotal = 8388611;

CommandLine parsedByTheFetcher(const std::vector<std::wstring>& arguments) {
  std::vector<const wchar_t*> argv{L"quorvane-fetch.exe"};
  for (const std::wstring& argument : arguments) argv.push_back(argument.c_str());
  return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(CallerContract, TheFetcherParsesEachModeThatTheInstallerSideBuilds) {
  const std::wstring directory = L"C:\\ProgramData\\Quorvane\\InstallerCache\\" + testSource().expectedDigest;

  CommandLine download = parsedByTheFetcher(downloadArguments(directory, L"Local\\QuorvaneDownloadCancel-0a"));
  EXPECT_EQ(download.mode, RunMode::Download);
  EXPECT_EQ(download.options.cacheDir, directory);
  EXPECT_EQ(download.options.statusPath, directory + L"\\status.txt");
  EXPECT_EQ(download.options.cancelEventName, L"Local\\QuorvaneDownloadCancel-0a");

  CommandLine cleanup = parsedByTheFetcher(cleanupArguments(directory));
  EXPECT_EQ(cleanup.mode, RunMode::Cleanup);
  EXPECT_EQ(cleanup.argument, directory);

  CommandLine check = parsedByTheFetcher(checkUrlArguments(L"https://downloads.quorvane.test/p.7z"));
  EXPECT_EQ(check.mode, RunMode::ValidateUrl);
  EXPECT_EQ(check.argument, L"https://downloads.quorvane.test/p.7z");
}

// The installer side's cache directory and status file are the one place the fetcher accepts.
TEST(CallerContract, TheInstallerSidesCacheDirectoryIsTheFetchersFixedOne) {
  ASSERT_EQ(geteuid(), 0u) << "creating Administrators-owned directories needs uid 0";
  TempDrive drive;
  drive.makeDirectory("ProgramData");

  auto directory = cacheDirectoryFor(testSource().expectedDigest);
  ASSERT_TRUE(directory.has_value());
  CommandLine download = parsedByTheFetcher(downloadArguments(*directory, L"Local\\QuorvaneDownloadCancel-0a"));
  CacheLayout layout;
  EXPECT_EQ(failureOf([&] {
              layout = resolveCacheLayout(download.options.cacheDir, download.options.statusPath,
                                          testSource().expectedDigest);
            }).code,
            -1);
  EXPECT_EQ(layout.cacheDirectory, download.options.cacheDir);
  EXPECT_TRUE(drive.exists("ProgramData/Quorvane/InstallerCache/" + w32::toUtf8(testSource().expectedDigest)));
}

TEST(CallerContract, TheInstallerSideReadsEveryStageThatTheFetcherWrites) {
  TempDrive drive;
  drive.makeDirectory("cache");
  CacheLayout layout;
  layout.cacheDirectory = L"C:\\cache";
  layout.statusFile = L"C:\\cache\\status.txt";

  const struct {
    const char* stage;
    FetchStage read;
    std::int32_t code;
  } cases[] = {
      {Stage::connecting, FetchStage::Connecting, 0},
      {Stage::downloading, FetchStage::Downloading, 0},
      {Stage::verifying, FetchStage::Verifying, 0},
      {Stage::complete, FetchStage::Complete, 0},
      {Stage::retrying, FetchStage::Retrying, FailureCode::badContentLength},
      {Stage::cancelled, FetchStage::Cancelled, 1223},
      {Stage::error, FetchStage::Error, FailureCode::httpStatusBase + 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    StatusReporter reporter(layout, payloadTotal);
    reporter.countScanned(4096);
    reporter.startAttempt(2);
    testing::internal::CaptureStdout();
    reporter.reportNow(c.stage, c.code);
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(printed.empty());
    ASSERT_EQ(printed.back(), '\n');
    printed.pop_back();

    auto line = parseProgressLine(printed);
    ASSERT_TRUE(line.has_value()) << printed;
    EXPECT_EQ(line->stage, c.read);
    EXPECT_STREQ(stageWord(line->stage), c.stage);
    EXPECT_EQ(line->bytesDone, 4096u);
    EXPECT_EQ(line->bytesTotal, payloadTotal);
    EXPECT_EQ(line->attempt, 2);
    EXPECT_EQ(line->code, static_cast<std::uint32_t>(c.code));

    EXPECT_EQ(drive.readFile("cache/status.txt"), printed + "\n");
  }
}

}  // namespace
