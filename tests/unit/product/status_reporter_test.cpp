// The progress line and the status file: exact bytes, the throttle, the rate, and a status file
// that a reader holds or that something else has taken the place of.
#include "src/status/status_reporter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/kernel/w32_test_seams.h"
#include "src/base/failure.h"
#include "src/base/function_ref.h"
#include "src/cache/cache_layout.h"
#include "tests/unit/installer_side.h"

using namespace quorvane;

namespace {

namespace fs = std::filesystem;

constexpr char statusPathUtf8[] = "C:\\cache\\status.txt";

class StatusReporterTest : public ::testing::Test {
 protected:
  fs::path drive;
  fs::path cacheDir;
  fs::path statusFile;
  CacheLayout layout;

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "w32-drive-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    drive = pattern;
    cacheDir = drive / "cache";
    statusFile = cacheDir / "status.txt";
    fs::create_directory(cacheDir);
    setenv("W32_DRIVE_C", drive.c_str(), 1);
    layout.cacheDirectory = L"C:\\cache";
    layout.statusFile = L"C:\\cache\\status.txt";
  }

  void TearDown() override {
    unsetenv("W32_DRIVE_C");
    std::error_code ignored;
    fs::remove_all(drive, ignored);
  }

  static std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string status() const { return contentOf(statusFile); }

  // What one report printed on standard output.
  static std::string printedBy(FunctionRef<void()> report) {
    testing::internal::CaptureStdout();
    try {
      report();
    } catch (...) {
      testing::internal::GetCapturedStdout();
      throw;
    }
    return testing::internal::GetCapturedStdout();
  }

  static Failure reportFailure(StatusReporter& reporter, Stage stage) {
    try {
      printedBy([&] { reporter.reportNow(stage); });
    } catch (const Failure& failure) {
      return failure;
    }
    return Failure{};
  }
};

// The total that the run gives its reporter; the lines print it as it is.
constexpr std::uint64_t payloadTotal = 8388611;

std::string total() { return std::to_string(payloadTotal); }

// A line names a stage of the contract's list: a word of any other kind does not compile.
template <typename Word, typename = void>
struct ReportsTake : std::false_type {};
template <typename Word>
struct ReportsTake<Word, std::void_t<decltype(std::declval<StatusReporter&>().reportNow(std::declval<Word>())),
                                     decltype(std::declval<StatusReporter&>().reportStage(std::declval<Word>()))>>
    : std::true_type {};
static_assert(ReportsTake<Stage>::value);
static_assert(!ReportsTake<const char*>::value && !ReportsTake<std::string>::value && !ReportsTake<int>::value);

TEST_F(StatusReporterTest, TheLineOfEachStageHasExactlyTheseBytes) {
  struct Case {
    Stage stage;
    std::int32_t code;
    std::uint64_t bytesDone;
    std::int32_t attempt;
    const char* expected;  // with TOTAL for the reporter's total
  } cases[] = {
      {Stage::connecting, 0, 0, 1, "FAC_PROGRESS|connecting|0|TOTAL|0|1|0\n"},
      {Stage::downloading, 0, 4096, 1, "FAC_PROGRESS|downloading|4096|TOTAL|0|1|0\n"},
      {Stage::verifying, 0, 1048576, 0, "FAC_PROGRESS|verifying|1048576|TOTAL|0|0|0\n"},
      {Stage::complete, 0, 1048576, 2, "FAC_PROGRESS|complete|1048576|TOTAL|0|2|0\n"},
      {Stage::retrying, 12002, 77, 1, "FAC_PROGRESS|retrying|77|TOTAL|0|1|12002\n"},
      {Stage::cancelled, 1223, 5, 3, "FAC_PROGRESS|cancelled|5|TOTAL|0|3|1223\n"},
      {Stage::error, 574, 0, 0, "FAC_PROGRESS|error|0|TOTAL|0|0|574\n"},
      {Stage::error, 100416, 18446744073709551615ull, 2147483647,
       "FAC_PROGRESS|error|18446744073709551615|TOTAL|0|2147483647|100416\n"},
  };
  w32::test::ManualTickCount clock(10000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::string expected = c.expected;
    expected.replace(expected.find("TOTAL"), 5, total());
    ProgressCounters counters;
    counters.bytesDone = c.bytesDone;
    counters.attempt = c.attempt;
    counters.rateBaseTick = clock.now();  // no time in the window: the rate stays 0
    StatusReporter reporter(layout, payloadTotal, counters);
    EXPECT_EQ(printedBy([&] { reporter.reportNow(c.stage, c.code); }), expected);
    EXPECT_EQ(status(), expected);  // bare line feed, nothing else
    EXPECT_FALSE(fs::exists(cacheDir / "status.tmp"));
    clock.advance(1);
  }
}

TEST_F(StatusReporterTest, ForcedCallsAlwaysEmitAndOthersAreThinnedTo250Ms) {
  w32::test::ManualTickCount clock(49000);
  StatusReporter reporter(layout, payloadTotal);
  reporter.startTransferWindow(0);
  const ProgressCounters& counters = reporter.counters();
  clock.advance(1000);
  reporter.addBytes(1000);
  EXPECT_NE(printedBy([&] { reporter.reportNow(Stage::downloading); }), "");
  clock.advance(10);
  reporter.addBytes(1020);
  std::string second = printedBy([&] { reporter.reportNow(Stage::downloading); });
  EXPECT_NE(second, "");
  EXPECT_EQ(counters.lastRate, 2000u);  // 2020 bytes in 1010 ms
  EXPECT_EQ(counters.lastEmitTick, 50010u);

  // 100 ms later and not forced: no line, no file write, no rate change.
  clock.advance(100);
  reporter.countScanned(9999);
  EXPECT_EQ(printedBy([&] { reporter.reportStage(Stage::downloading); }), "");
  EXPECT_EQ(status(), second);
  EXPECT_EQ(counters.lastRate, 2000u);
  EXPECT_EQ(counters.lastEmitTick, 50010u);

  clock.advance(149);  // 249 ms after the last line
  EXPECT_EQ(printedBy([&] { reporter.reportStage(Stage::downloading); }), "");
  clock.advance(1);  // exactly 250 ms
  std::string third = printedBy([&] { reporter.reportStage(Stage::downloading); });
  EXPECT_EQ(third, "FAC_PROGRESS|downloading|9999|" + total() + "|" + std::to_string(9999 * 1000 / 1260) + "|0|0\n");
  EXPECT_EQ(status(), third);
  EXPECT_EQ(counters.lastEmitTick, 50260u);
}

// Each operation changes what its name says and nothing else, from counters that differ in every
// field, with the clock 500 ms past the window's start.
TEST_F(StatusReporterTest, EachOperationChangesOnlyWhatItsNameSays) {
  struct Case {
    const char* name;
    void (*operate)(StatusReporter& reporter);
    ProgressCounters expected;  // bytesDone, rateBaseBytes, rateBaseTick, lastRate, lastEmitTick, attempt
  } cases[] = {
      {"a new transfer window", [](StatusReporter& r) { r.startTransferWindow(4000); }, {4000, 4000, 20500, 7, 20100, 2}},
      {"the transfer again from zero", [](StatusReporter& r) { r.restartTransferFromZero(); }, {0, 0, 20000, 7, 20100, 2}},
      {"bytes added", [](StatusReporter& r) { r.addBytes(25); }, {3025, 1000, 20000, 7, 20100, 2}},
      {"the count after a scan", [](StatusReporter& r) { r.countScanned(42); }, {42, 1000, 20000, 7, 20100, 2}},
      {"the count after a discard", [](StatusReporter& r) { r.countDiscarded(); }, {0, 1000, 20000, 7, 20100, 2}},
      {"the next attempt", [](StatusReporter& r) { r.startAttempt(3); }, {3000, 1000, 20000, 7, 20100, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w32::test::ManualTickCount clock(20500);
    StatusReporter reporter(layout, payloadTotal, ProgressCounters{3000, 1000, 20000, 7, 20100, 2});
    c.operate(reporter);
    const ProgressCounters& got = reporter.counters();
    EXPECT_EQ(got.bytesDone, c.expected.bytesDone);
    EXPECT_EQ(got.rateBaseBytes, c.expected.rateBaseBytes);
    EXPECT_EQ(got.rateBaseTick, c.expected.rateBaseTick);
    EXPECT_EQ(got.lastRate, c.expected.lastRate);
    EXPECT_EQ(got.lastEmitTick, c.expected.lastEmitTick);
    EXPECT_EQ(got.attempt, c.expected.attempt);
    EXPECT_FALSE(fs::exists(statusFile));  // none of them reports
  }
}

TEST_F(StatusReporterTest, TheRateCountsOnlyTheCurrentWindow) {
  struct Case {
    std::uint64_t baseBytes;
    std::uint64_t baseTick;
    std::uint64_t bytesDone;
    std::uint64_t now;
    std::uint64_t previousRate;
    std::uint64_t expectedRate;
  } cases[] = {
      {1000, 5000, 1300, 5600, 0, 500},     // a window that starts at a resume offset
      {1000, 5000, 1300, 5000, 0, 0},       // no time passed, nothing computed yet
      {1000, 5000, 1300, 5000, 321, 321},   // no time passed: the last rate
      {1000, 5000, 999, 6000, 321, 321},    // fewer bytes than the window's base
      {1000, 7000, 5000, 6000, 321, 321},   // a window that starts later than now
      {0, 0, 7, 3, 0, 2333},                // truncated quotient
      {1000, 5000, 1000, 6000, 321, 0},     // nothing received in the window
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytesDone << " bytes at " << c.now);
    w32::test::ManualTickCount clock(c.now);
    ProgressCounters counters;
    counters.rateBaseBytes = c.baseBytes;
    counters.rateBaseTick = c.baseTick;
    counters.bytesDone = c.bytesDone;
    counters.lastRate = c.previousRate;
    StatusReporter reporter(layout, payloadTotal, counters);
    std::string line = printedBy([&] { reporter.reportNow(Stage::downloading); });
    EXPECT_EQ(reporter.counters().lastRate, c.expectedRate);
    EXPECT_NE(line.find("|" + total() + "|" + std::to_string(c.expectedRate) + "|"), std::string::npos) << line;
  }
}

TEST_F(StatusReporterTest, TheStatusFileHoldsExactlyTheLastLine) {
  w32::test::ManualTickCount clock(100000);
  std::string last;
  StatusReporter reporter(layout, payloadTotal);
  for (int i = 0; i < 5; ++i) {
    reporter.countScanned(static_cast<std::uint64_t>(i) * 1000);
    last = printedBy([&] {
      if (i == 4) {
        reporter.reportNow(Stage::verifying);
      } else {
        reporter.reportStage(Stage::downloading);
      }
    });
    clock.advance(300);
    EXPECT_EQ(status(), last);
  }
  EXPECT_EQ(last.back(), '\n');
  EXPECT_EQ(last.find('\r'), std::string::npos);
}

// A reader of the status file, in another process, holding it for a while.
struct HoldCase {
  const char* share;
  const char* ms;
  bool raises;
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << "share " << c.share << ", " << c.ms << " ms"; }

class StatusFileHeldTest : public StatusReporterTest, public testing::WithParamInterface<HoldCase> {};

TEST_P(StatusFileHeldTest, ARenameWaitsForAShortHoldAndGivesUpOnALongOne) {
  const HoldCase& c = GetParam();
  StatusReporter reporter(layout, payloadTotal);
  reporter.reportNow(Stage::connecting);
  std::string before = status();
  installer_side::W32ctl holder({"hold", statusPathUtf8, "--share", c.share, "--ms", c.ms});
  ASSERT_EQ(holder.waitForLine(), "holding");
  reporter.countScanned(123);
  if (c.raises) {
    Failure failure = reportFailure(reporter, Stage::downloading);
    EXPECT_EQ(failure.category, FailureCategory::Local);
    EXPECT_TRUE(failure.code == 32 || failure.code == 5) << failure.code;
    EXPECT_FALSE(failure.retryable);
    EXPECT_EQ(status(), before);  // the previous line, whole
  } else {
    EXPECT_NO_THROW(printedBy([&] { reporter.reportNow(Stage::downloading); }));
    EXPECT_NE(status().find("|downloading|123|"), std::string::npos);
  }
  EXPECT_EQ(holder.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Readers, StatusFileHeldTest,
                         testing::Values(HoldCase{"read", "60", false}, HoldCase{"read", "500", true},
                                         HoldCase{"none", "60", false}, HoldCase{"none", "500", true},
                                         HoldCase{"read-delete", "500", false}),
                         [](const testing::TestParamInfo<HoldCase>& info) {
                           std::string name = std::string(info.param.share) + "_" + info.param.ms;
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

TEST_F(StatusReporterTest, SomethingOtherThanAPlainFileAtTheStatusPathIsRefused) {
  struct Case {
    const char* what;
    void (*plant)(const fs::path& statusFile, const fs::path& cacheDir);
  } cases[] = {
      {"a directory", [](const fs::path& s, const fs::path&) { fs::create_directory(s); }},
      {"a symbolic link",
       [](const fs::path& s, const fs::path& d) {
         std::ofstream(d / "elsewhere.txt") << "x";
         fs::create_symlink(d / "elsewhere.txt", s);
       }},
      {"a dangling symbolic link", [](const fs::path& s, const fs::path& d) { fs::create_symlink(d / "nothing", s); }},
      {"a file of two names",
       [](const fs::path& s, const fs::path& d) {
         std::ofstream(d / "other-name.txt") << "x";
         fs::create_hard_link(d / "other-name.txt", s);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    fs::remove_all(statusFile, ignored);
    c.plant(statusFile, cacheDir);
    StatusReporter reporter(layout, payloadTotal);
    Failure failure = reportFailure(reporter, Stage::connecting);
    EXPECT_EQ(failure.category, FailureCategory::Local);
    EXPECT_EQ(failure.code, 5);
    EXPECT_TRUE(fs::is_symlink(statusFile) || fs::is_directory(statusFile) || fs::hard_link_count(statusFile) == 2);
  }
}

TEST_F(StatusReporterTest, AStandardOutputThatCannotBeWrittenStillLeavesTheStatusFile) {
  for (bool readerGone : {false, true}) {
    SCOPED_TRACE(readerGone ? "a pipe without reader" : "a closed standard output");
    std::error_code ignored;
    fs::remove(statusFile, ignored);
    pid_t child = fork();
    if (child == 0) {
      std::signal(SIGPIPE, SIG_IGN);  // as the POSIX platform's main() does
      int pipeEnds[2];
      if (readerGone && pipe(pipeEnds) == 0) {
        close(pipeEnds[0]);
        dup2(pipeEnds[1], STDOUT_FILENO);
      } else {
        close(STDOUT_FILENO);
      }
      try {
        StatusReporter(layout, payloadTotal).reportNow(Stage::connecting);
      } catch (...) {
        _exit(1);
      }
      _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(contentOf(statusFile).find("FAC_PROGRESS|connecting|0|"), std::string::npos);
  }
}

TEST_F(StatusReporterTest, AStagingFileThatCannotBeWrittenLeavesTheLastLine) {
  StatusReporter reporter(layout, payloadTotal);
  reporter.reportNow(Stage::connecting);
  std::string before = status();
  fs::create_directory(cacheDir / "status.tmp");
  Failure failure = reportFailure(reporter, Stage::downloading);
  EXPECT_EQ(failure.category, FailureCategory::Local);
  EXPECT_NE(failure.code, 0);
  EXPECT_EQ(status(), before);
}

}  // namespace
