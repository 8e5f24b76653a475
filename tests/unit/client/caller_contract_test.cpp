// Both sides of the fetcher's command line and progress line, each read by the other: what the
// installer side builds, the fetcher parses into the same fields; what the fetcher writes, the
// installer side reads back stage for stage.
#include <gtest/gtest.h>

#include <unistd.h>

#include <limits>
#include <string>
#include <vector>

#include "src/base/caller_contract.h"
#include "src/base/progress_line.h"
#include "src/cache/cache_layout.h"
#include "src/run/command_line.h"
#include "src/status/status_reporter.h"
#include "tools/installer-client/fetcher_contract.h"
#include "tests/unit/temp_drive.h"
#include "tests/unit/test_source.h"

using namespace quorvane;

namespace {

// The total that the fetcher's reporter is given; the client reads it back.
constexpr std::uint64_t payloadTotal = 8388611;

// The program name goes in front because parseCommandLine takes argc and argv in the form that
// main gets them. argv borrows its pointers from the strings in `arguments` and has no null entry
// after the last one, so the count that is passed is what bounds the parse.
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

// Every stage of the list, each with its word, as the contract names them.
struct StageOfList {
  Stage stage;
  const char* word;
};
constexpr StageOfList everyStage[] = {
#define QUORVANE_STAGE_OF_LIST(name, word, carriesCode) {Stage::name, word},
    QUORVANE_STAGES(QUORVANE_STAGE_OF_LIST)
#undef QUORVANE_STAGE_OF_LIST
};

TEST(CallerContract, TheInstallerSideReadsEveryStageThatTheFetcherWrites) {
  TempDrive drive;
  drive.makeDirectory("cache");
  CacheLayout layout;
  layout.cacheDirectory = L"C:\\cache";
  layout.statusFile = L"C:\\cache\\status.txt";

  for (const StageOfList& each : everyStage) {
    for (std::int32_t code : {0, FailureCode::badContentLength, 1223, FailureCode::httpStatusBase + 404}) {
      SCOPED_TRACE(testing::Message() << each.word << " " << code);
      StatusReporter reporter(layout, payloadTotal);
      reporter.countScanned(4096);
      reporter.startAttempt(2);
      testing::internal::CaptureStdout();
      reporter.reportNow(each.stage, code);
      std::string printed = testing::internal::GetCapturedStdout();
      ASSERT_FALSE(printed.empty());
      ASSERT_EQ(printed.back(), '\n');
      printed.pop_back();
      EXPECT_EQ(printed.rfind(std::string("FAC_PROGRESS|") + each.word + "|", 0), 0u) << printed;

      auto line = parseProgressLine(printed);
      ASSERT_TRUE(line.has_value()) << printed;
      EXPECT_EQ(line->stage, each.stage);
      EXPECT_STREQ(stageWord(line->stage), each.word);
      EXPECT_EQ(line->bytesDone, 4096u);
      EXPECT_EQ(line->bytesTotal, payloadTotal);
      EXPECT_EQ(line->attempt, 2);
      EXPECT_EQ(line->code, static_cast<std::uint32_t>(code));

      EXPECT_EQ(drive.readFile("cache/status.txt"), printed + "\n");
    }
  }
}

// What is written reads back field for field: every stage, and each field at the ends of its type
// while the others hold values of their own.
TEST(CallerContract, EveryLineThatIsWrittenReadsBackAsWritten) {
  constexpr std::uint64_t u64Max = std::numeric_limits<std::uint64_t>::max();
  constexpr std::int32_t i32Min = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t i32Max = std::numeric_limits<std::int32_t>::max();
  constexpr std::uint32_t u32Max = std::numeric_limits<std::uint32_t>::max();
  const struct {
    std::uint64_t done, total, rate;
    std::int32_t attempt;
    std::uint32_t code;
    const char* fields;  // the line after its stage, without the line feed
  } values[] = {
      {0, 0, 0, 0, 0, "0|0|0|0|0"},
      {u64Max, 1, 2, 3, 4, "18446744073709551615|1|2|3|4"},
      {1, u64Max, 2, 3, 4, "1|18446744073709551615|2|3|4"},
      {1, 2, u64Max, 3, 4, "1|2|18446744073709551615|3|4"},
      {1, 2, 3, i32Max, 4, "1|2|3|2147483647|4"},
      {1, 2, 3, i32Min, 4, "1|2|3|-2147483648|4"},
      {1, 2, 3, -1, 4, "1|2|3|-1|4"},
      {1, 2, 3, 4, u32Max, "1|2|3|4|4294967295"},
      {u64Max, u64Max, u64Max, i32Max, u32Max,
       "18446744073709551615|18446744073709551615|18446744073709551615|2147483647|4294967295"},
      {10, 100, 1000, 10, 100416, "10|100|1000|10|100416"},
  };
  for (const StageOfList& each : everyStage) {
    for (const auto& v : values) {
      SCOPED_TRACE(testing::Message() << each.word << " " << v.fields);
      ProgressLine written;
      written.stage = each.stage;
      written.bytesDone = v.done;
      written.bytesTotal = v.total;
      written.bytesPerSecond = v.rate;
      written.attempt = v.attempt;
      written.code = v.code;
      std::string text = formatProgressLine(written);
      EXPECT_EQ(text, std::string("FAC_PROGRESS|") + each.word + "|" + v.fields + "\n");
      ASSERT_EQ(text.back(), '\n');
      text.pop_back();

      for (const char* ending : {"", "\r"}) {
        auto read = parseProgressLine(text + ending);
        ASSERT_TRUE(read.has_value()) << text;
        EXPECT_EQ(read->stage, written.stage);
        EXPECT_EQ(read->bytesDone, written.bytesDone);
        EXPECT_EQ(read->bytesTotal, written.bytesTotal);
        EXPECT_EQ(read->bytesPerSecond, written.bytesPerSecond);
        EXPECT_EQ(read->attempt, written.attempt);
        EXPECT_EQ(read->code, written.code);
      }
    }
  }
}

}  // namespace
