#include <gtest/gtest.h>

#include "tools/installer-client/command_line_quoting.h"
#include "tools/installer-client/outcome_text.h"
#include "tools/installer-client/payload_digest.h"
#include "src/base/progress_line.h"
#include "tools/installer-client/progress_view.h"

using namespace quorvane;

TEST(ProgressLineTest, ParsesWellFormedLines) {
  struct Case {
    const char* text;
    Stage stage;
    std::uint64_t done, total, rate;
    std::int32_t attempt;
    std::uint32_t code;
  } cases[] = {
      {"FAC_PROGRESS|connecting|0|1048576|0|1|0", Stage::connecting, 0, 1048576, 0, 1, 0},
      {"FAC_PROGRESS|downloading|524288|1048576|2097152|1|0\r", Stage::downloading, 524288, 1048576, 2097152, 1, 0},
      {"FAC_PROGRESS|verifying|1048576|1048576|0|0|0", Stage::verifying, 1048576, 1048576, 0, 0, 0},
      {"FAC_PROGRESS|complete|1|1|0|3|0", Stage::complete, 1, 1, 0, 3, 0},
      {"FAC_PROGRESS|retrying|10|20|5|2|100503", Stage::retrying, 10, 20, 5, 2, 100503},
      {"FAC_PROGRESS|cancelled|10|20|5|1|1223", Stage::cancelled, 10, 20, 5, 1, 1223},
      {"FAC_PROGRESS|error|18446744073709551615|20|5|-1|4294967295", Stage::error, 18446744073709551615ull, 20, 5,
       -1, 4294967295u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto line = parseProgressLine(c.text);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->stage, c.stage);
    EXPECT_EQ(line->bytesDone, c.done);
    EXPECT_EQ(line->bytesTotal, c.total);
    EXPECT_EQ(line->bytesPerSecond, c.rate);
    EXPECT_EQ(line->attempt, c.attempt);
    EXPECT_EQ(line->code, c.code);
  }
}

// A refused line gives an empty optional, never a partly filled ProgressLine. Numbers have a
// single accepted spelling: 01, +1 and -0 are refused although their values would fit. The limits
// are tested one past the end: 18446744073709551616 is 2^64, 2147483648 is 2^31 and 4294967296 is
// 2^32. A minus sign is possible for the attempt, as -1 in the test above shows, but not for the
// code. One final carriage return is accepted there, while two are refused here.
TEST(ProgressLineTest, RefusesEveryMalformedForm) {
  const char* malformed[] = {
      "",
      "FAC_PROGRESS",
      "FAC_PROGRESS|downloading|1|2|3|1",            // six fields
      "FAC_PROGRESS|downloading|1|2|3|1|0|9",        // eight fields
      "FAC_PROGRESS|downloading|1|2|3|1|0|",         // trailing separator
      "fac_progress|downloading|1|2|3|1|0",          // tag in other case
      "XFAC_PROGRESS|downloading|1|2|3|1|0",
      "FAC_PROGRESS|Downloading|1|2|3|1|0",          // stage word in other case
      "FAC_PROGRESS|paused|1|2|3|1|0",               // unknown stage
      "FAC_PROGRESS||1|2|3|1|0",
      "FAC_PROGRESS|downloading||2|3|1|0",           // empty number
      "FAC_PROGRESS|downloading|01|2|3|1|0",         // leading zero
      "FAC_PROGRESS|downloading|+1|2|3|1|0",         // sign
      "FAC_PROGRESS|downloading| 1|2|3|1|0",         // blank
      "FAC_PROGRESS|downloading|1x|2|3|1|0",
      "FAC_PROGRESS|downloading|18446744073709551616|2|3|1|0",  // above 64 bits
      "FAC_PROGRESS|downloading|1|2|3|2147483648|0",           // attempt above 32 bits
      "FAC_PROGRESS|downloading|1|2|3|-0|0",
      "FAC_PROGRESS|downloading|1|2|3|1|4294967296",           // code above 32 bits
      "FAC_PROGRESS|downloading|1|2|3|1|-5",
      "FAC_PROGRESS|downloading|1|2|3|1|0\r\r",
      "FAC_PROGRESS|downloading|1|2|3|1|0\n",
  };
  for (const char* text : malformed) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseProgressLine(text).has_value());
  }
}

// The code chooses how the detail is worded. 100404 is read as 100000 + 404 and shown as HTTP 404,
// while 12002 and 32 are shown by their Windows names with the number behind. 99999 lies just
// below the HTTP range and has no name, so the bare number appears. Only the first check fixes a
// whole sentence; the others look for a fragment.
TEST(OutcomeTextTest, NamesTheKindAndTheDetail) {
  EXPECT_EQ(describeOutcome(ClientAction::Download, 0, 0u), "Done: the payload is verified and in place as payload.7z.");
  EXPECT_NE(describeOutcome(ClientAction::Download, 3, 100404u).find("HTTP 404"), std::string::npos);
  EXPECT_NE(describeOutcome(ClientAction::Download, 3, 12002u).find("ERROR_WINHTTP_TIMEOUT (12002)"), std::string::npos);
  EXPECT_NE(describeOutcome(ClientAction::Download, 5, 32u).find("ERROR_SHARING_VIOLATION (32)"), std::string::npos);
  EXPECT_NE(describeOutcome(ClientAction::Download, 3, 99999u).find("code (99999)"), std::string::npos);
}

// Each outcome's sentence says what happened to the files, and only what is true for that outcome:
// an installer that copies the client shows it to a person deciding whether to run it again.
TEST(OutcomeTextTest, SaysWhatBecameOfTheFilesForEachOutcome) {
  struct Row {
    ClientAction action;
    int exitCode;
    std::optional<std::uint32_t> lastCode;
    const char* says;
    const char* neverSays;
  };
  const Row rows[] = {
      {ClientAction::Download, 2, 1223u, "Cancelled: the download stopped: ERROR_CANCELLED (1223). What was fetched stays",
       "deleted"},
      {ClientAction::Download, 3, 12030u, "What was fetched stays in the cache for the next run.", "discarded"},
      {ClientAction::Download, 3, 100503u, "HTTP 503. What was fetched stays", "discarded"},
      {ClientAction::Download, 3, 200002u, "The partial download was discarded", "stays"},
      {ClientAction::Download, 3, 100416u, "HTTP 416. The partial download was discarded", "stays"},
      {ClientAction::Download, 4, 23u, "wrong digest and has been deleted: ERROR_CRC (23)", "stays"},
      {ClientAction::Download, 4, 200004u, "more data than asked for", "deleted"},
      {ClientAction::Download, 4, 200004u, "What was fetched stays in the cache for the next run.", "digest"},
      {ClientAction::Download, 5, std::nullopt, "no progress line was written", "stays"},
      {ClientAction::Download, 5, std::nullopt, "its lock held by another run", "ERROR_"},
      {ClientAction::Download, 5, 112u, "ERROR_DISK_FULL (112). What was fetched stays", "deleted"},
      {ClientAction::Download, 5, 574u, "Unexpected failure inside the fetcher", "Local failure"},
      {ClientAction::Cleanup, 0, std::nullopt, "have been removed (the folders above it stay)", "payload.7z is"},
      {ClientAction::Cleanup, 5, std::nullopt, "payload.7z included, are deleted", "no progress line"},
      {ClientAction::Cleanup, 5, std::nullopt, "another run holds its lock", "What was fetched"},
      {ClientAction::CheckUrl, 0, std::nullopt, "is the permitted download URL", "not"},
      {ClientAction::CheckUrl, 6, std::nullopt, "not the permitted download URL", "removed"},
      {ClientAction::CheckUrl, 5, std::nullopt, "refused its command line", "URL is"},
      {ClientAction::Download, 1, std::nullopt, "unexpected exit code 1", "Done"},
      {ClientAction::Cleanup, 3, std::nullopt, "unexpected exit code 3", "Done"},
      // A code of the list that the action never ends with, the client's own for a download only, and a
      // crash's (0xC0000005 as the int that the exit code is read into).
      {ClientAction::CheckUrl, 2, std::nullopt, "unexpected exit code 2", "URL"},
      {ClientAction::Cleanup, 66, std::nullopt, "unexpected exit code 66", "completion"},
      {ClientAction::Download, -1073741819, std::nullopt, "unexpected exit code -1073741819", "Done"},
  };
  for (const Row& row : rows) {
    std::string text = describeOutcome(row.action, row.exitCode, row.lastCode);
    SCOPED_TRACE(text);
    EXPECT_NE(text.find(row.says), std::string::npos);
    EXPECT_EQ(text.find(row.neverSays), std::string::npos);
  }
}

// The digest names the cache directory: 64 ASCII hexadecimal digits and nothing else.
TEST(PayloadDigestTest, TakesSixtyFourAsciiHexadecimalDigitsOnly) {
  // This valid text is the base for the rows below: one digit fewer or one more must fail. Most of
  // the other refused rows are exactly 64 characters long, so that the length cannot be what
  // refuses them. The one with 61 letters and "..\" matters because the digest becomes a directory
  // name, where such an ending would be read as part of a path. Upper case is accepted, as the row
  // of zeros and F shows.
  const std::wstring digits(64, L'a');
  struct Row {
    std::wstring text;
    bool taken;
  } rows[] = {
      {digits, true},
      {std::wstring(32, L'0') + std::wstring(32, L'F'), true},
      {std::wstring(63, L'a'), false},
      {digits + L"a", false},
      {std::wstring(64, L'\xFF11'), false},              // fullwidth digit one
      {std::wstring(63, L'a') + L"\xFF41", false},       // fullwidth small a
      {std::wstring(63, L'a') + L"\x0661", false},       // Arabic-Indic digit one
      {std::wstring(63, L'a') + L"g", false},
      {std::wstring(61, L'a') + L"..\\", false},
      {L"", false},
  };
  // A failure prints the length and not the text, since the wide strings cannot be written to this
  // narrow stream as text.
  for (const Row& row : rows) EXPECT_EQ(isPayloadDigest(row.text), row.taken) << row.text.size();
}

// Success only for a payload reported in place: exit code 0 and a last line "complete" with code 0.
TEST(OutcomeTextTest, ADownloadSucceedsOnlyWithItsCompletionReported) {
  auto line = [](Stage stage, std::uint32_t code) { return ProgressLine{stage, 1, 1, 0, 1, code}; };
  struct Row {
    ClientAction action;
    int fetcherExitCode;
    std::optional<ProgressLine> last;
    int runExitCode;
  };
  const Row rows[] = {
      {ClientAction::Download, 0, line(Stage::complete, 0), 0},
      {ClientAction::Download, 0, std::nullopt, exitEndedWithoutCompletion},
      {ClientAction::Download, 0, line(Stage::verifying, 0), exitEndedWithoutCompletion},
      {ClientAction::Download, 0, line(Stage::complete, 23), exitEndedWithoutCompletion},
      {ClientAction::Download, 3, line(Stage::complete, 0), 3},  // a failure stays the fetcher's
      {ClientAction::Cleanup, 0, std::nullopt, 0},                    // no progress lines in these modes
      {ClientAction::CheckUrl, 0, std::nullopt, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(runExitCode(row.action, row.fetcherExitCode, row.last), row.runExitCode)
        << row.fetcherExitCode << (row.last ? stageWord(row.last->stage) : " (no line)");
  }
  std::string text = describeOutcome(ClientAction::Download, exitEndedWithoutCompletion, std::nullopt);
  EXPECT_EQ(text.rfind("The fetcher ended without reporting completion", 0), 0u) << text;
  EXPECT_EQ(text.find("Done"), std::string::npos) << text;
}

// A run that ended without reporting completion says what its last line was.
TEST(OutcomeTextTest, AnEndWithoutCompletionNamesTheLastLine) {
  auto line = [](Stage stage, std::uint32_t code) { return ProgressLine{stage, 1, 1, 0, 1, code}; };
  struct Row {
    std::optional<ProgressLine> last;
    const char* says;
  } rows[] = {
      {std::nullopt, "(exit code 0 without a last \"complete\" line)"},
      {line(Stage::complete, 23), "(exit code 0, but its last line was \"complete\" with code 23 (ERROR_CRC))"},
      {line(Stage::complete, 99999), "(exit code 0, but its last line was \"complete\" with code 99999)"},
      {line(Stage::verifying, 0), "(exit code 0 after a last \"verifying\" line, without a \"complete\" line)"},
  };
  for (const Row& row : rows) {
    std::string text = describeRun(ClientAction::Download, exitEndedWithoutCompletion, row.last);
    EXPECT_EQ(text, std::string("The fetcher ended without reporting completion ") + row.says +
                        ", so the payload is not known to be in place.");
  }
}

TEST(ProgressViewTest, BarShowsPercentSizesRateAndTimeLeft) {
  ProgressLine line{Stage::downloading, 12 * 1048576ull, 24 * 1048576ull, 4 * 1048576ull, 1, 0};
  std::string bar = formatProgressBar(line);
  EXPECT_NE(bar.find(" 50%"), std::string::npos) << bar;
  EXPECT_NE(bar.find("12.0 / 24.0 MiB"), std::string::npos) << bar;
  EXPECT_NE(bar.find("4.0 MiB/s"), std::string::npos) << bar;
  EXPECT_NE(bar.find("left 0:03"), std::string::npos) << bar;
  EXPECT_NE(bar.find("attempt 1"), std::string::npos) << bar;
}

TEST(ProgressViewTest, DetailLineForAWindow) {
  constexpr std::uint64_t mib = 1048576;
  struct Case {
    ProgressLine line;
    const char* expected;
    unsigned permille;
  } cases[] = {
      {{Stage::downloading, 12 * mib, 24 * mib, 4 * mib, 1, 0},
       "Downloading: 12.0 of 24.0 MiB, 4.0 MiB/s, 0:03 left, attempt 1", 500},
      {{Stage::connecting, 0, 24 * mib, 0, 0, 0}, "Connecting: 0.0 of 24.0 MiB, 0.0 MiB/s, --:-- left, attempt 0", 0},
      {{Stage::retrying, 3 * mib, 24 * mib, mib, 2, 100503},
       "Retrying: 3.0 of 24.0 MiB, 1.0 MiB/s, --:-- left, attempt 2, code 100503", 125},
      // More than the total (a wrong payload being read) never runs the bar past its end.
      {{Stage::verifying, 30 * mib, 24 * mib, 0, 1, 0}, "Verifying: 30.0 of 24.0 MiB, 0.0 MiB/s, --:-- left, attempt 1",
       1000},
      {{Stage::error, 0, 0, 0, 1, 5}, "Error: 0.0 of 0.0 MiB, 0.0 MiB/s, --:-- left, attempt 1, code 5", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatDetailLine(c.line), c.expected);
    EXPECT_EQ(progressPermille(c.line), c.permille) << c.expected;
  }
}

TEST(CommandLineQuotingTest, QuotesOnlyWhatTheRuntimeWouldSplit) {
  struct Case {
    std::vector<std::wstring> arguments;
    // Without the C++ escapes, a"b becomes "a\"b", and the directory ending in a backslash ends in
    // \\" so that its last backslash does not escape the closing quote. Backslashes elsewhere stay
    // single. An empty argument needs its pair of quotes, or it would vanish from the line. The
    // event name has a backslash but no blank or quote, so it stays bare.
    std::wstring expected;
  } cases[] = {
      {{L"a", L"b"}, L"a b"},
      {{L"C:\\Program Files\\q.exe"}, L"\"C:\\Program Files\\q.exe\""},
      {{L""}, L"\"\""},
      {{L"a\"b"}, L"\"a\\\"b\""},
      {{L"C:\\dir with space\\"}, L"\"C:\\dir with space\\\\\""},
      {{L"Local\\QuorvaneDownloadCancel-0f"}, L"Local\\QuorvaneDownloadCancel-0f"},
  };
  for (const Case& c : cases) EXPECT_EQ(buildCommandLine(c.arguments), c.expected);
}
