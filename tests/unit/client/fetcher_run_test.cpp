// The run that every front end shares, with the built fetcher installed on a test drive: what a
// front end is told, in which order, and what each run that does not start answers.
#include "tools/installer-client/fetcher_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <string>

#include "tests/unit/client/installed_fetcher.h"
#include "tests/unit/installer_side.h"
#include "tests/unit/temp_drive.h"
#include "tools/installer-client/fetcher_contract.h"

using namespace quorvane;

namespace {

const std::wstring fetcher = L"C:\\Program Files\\Quorvane\\quorvane-fetch.exe";

// Records each hook as a word, and whether the cancel event was still open when the run finished.
class RecordingFront final : public RunFront {
 public:
  void cancelAvailable(HANDLE cancelEvent) override {
    hooks += "cancelAvailable ";
    cancelEvent_ = cancelEvent;
  }
  void readLines(FunctionRef<void()> readToEnd) override {
    hooks += "readLines ";
    readToEnd();
  }
  void show(const ProgressLine&) override { hooks += "show "; }
  void otherLine(const std::string&) override { hooks += "otherLine "; }
  void finished(const RunOutcome& outcome) override {
    hooks += "finished";
    finishedWith = outcome.sentence;
    eventOpenWhenFinished = cancelEvent_ != nullptr && WaitForSingleObject(cancelEvent_, 0) == WAIT_TIMEOUT;
  }

  std::string hooks;
  std::string finishedWith;
  bool eventOpenWhenFinished = false;

 private:
  HANDLE cancelEvent_ = nullptr;
};

class FetcherRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "the fetcher's folders must belong to Administrators: run as root";
    ASSERT_TRUE(std::filesystem::exists(builtFetcher())) << builtFetcher() << " (QUORVANE_BUILD_DIR)";
    drive.makeDirectory("ProgramData");
    drive.makeDirectory("Windows/system32");  // where the fetcher starts
    installFetcher(drive, "Program Files/Quorvane/quorvane-fetch.exe");
  }
  TempDrive drive;
  installer_side::ObjectDirectoryScope objects;
};

std::string otherPayloadSentence() { return describeOtherPayload(builtPayloadDigest); }

// Every way a run ends before the fetcher runs: the code and sentence that the plugin passes on,
// the cause by which the client picks its own text, and the hooks that the front end saw. The
// digest is judged before the fetcher is looked at, and a download's event, once made, stays open
// until the front end has the outcome.
TEST_F(FetcherRunTest, ARunThatDoesNotStartSaysWhyAndStartsNothing) {
  const std::wstring built = builtPayloadDigest;
  std::wstring upper = built;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  struct Row {
    const char* name;
    ClientAction action;
    std::wstring program;
    std::wstring target;
    bool withoutProgramData;
    int exitCode;
    NotStarted cause;
    DWORD error;
    std::string sentenceStart;
    const char* hooks;
  };
  const Row rows[] = {
      {"digest not hexadecimal", ClientAction::Download, fetcher, std::wstring(63, L'a') + L"g", false, 64,
       NotStarted::NotADigest, 0,
       "The fetcher could not be run: the payload digest must be 64 ASCII hexadecimal digits.", "finished"},
      {"digest too short, before the fetcher", ClientAction::Cleanup, L"quorvane-fetch.exe", built.substr(1), false, 64,
       NotStarted::NotADigest, 0,
       "The fetcher could not be run: the payload digest must be 64 ASCII hexadecimal digits.", "finished"},
      {"another payload", ClientAction::Download, fetcher, std::wstring(64, L'0'), false, 64, NotStarted::OtherPayload,
       0, otherPayloadSentence(), "finished"},
      {"another payload to clean up", ClientAction::Cleanup, fetcher, std::wstring(64, L'0'), false, 64,
       NotStarted::OtherPayload, 0, otherPayloadSentence(), "finished"},
      {"no ProgramData", ClientAction::Download, fetcher, built, true, 64, NotStarted::NoProgramData, 0,
       "The fetcher could not be run: the ProgramData folder is not available.", "finished"},
      {"a relative fetcher path", ClientAction::Download, L"quorvane-fetch.exe", upper, false, 65,
       NotStarted::Refused, 0, "The fetcher was not started: its path is not a full path",
       "cancelAvailable finished"},
      {"a relative fetcher path for the URL check", ClientAction::CheckUrl, L"quorvane-fetch.exe",
       L"https://elsewhere.test/p.7z", false, 65, NotStarted::Refused, 0,
       "The fetcher was not started: its path is not a full path", "finished"},
      {"no fetcher there", ClientAction::Download, L"C:\\Program Files\\Quorvane\\missing.exe", built, false, 64,
       NotStarted::DidNotStart, ERROR_FILE_NOT_FOUND, "The fetcher could not be run: it did not start (error 2).",
       "cancelAvailable finished"},
      {"no fetcher there to clean up", ClientAction::Cleanup, L"C:\\Program Files\\Quorvane\\missing.exe", built,
       false, 64, NotStarted::DidNotStart, ERROR_FILE_NOT_FOUND,
       "The fetcher could not be run: it did not start (error 2).", "finished"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.withoutProgramData) unsetenv("W32_DRIVE_C");
    RecordingFront front;
    RunOutcome outcome = runFetcher(row.action, row.program, row.target, front);
    if (row.withoutProgramData) setenv("W32_DRIVE_C", drive.host().c_str(), 1);
    EXPECT_EQ(outcome.exitCode, row.exitCode);
    ASSERT_TRUE(outcome.notStarted.has_value());
    EXPECT_EQ(*outcome.notStarted, row.cause);
    EXPECT_EQ(outcome.error, row.error);
    EXPECT_EQ(outcome.sentence.rfind(row.sentenceStart, 0), 0u) << outcome.sentence;
    EXPECT_EQ(front.hooks, row.hooks);
    EXPECT_EQ(front.finishedWith, outcome.sentence);
    EXPECT_EQ(front.eventOpenWhenFinished, row.action == ClientAction::Download && row.cause >= NotStarted::Refused);
    EXPECT_FALSE(drive.exists("ProgramData/Quorvane"));
  }
}

// A run of the real fetcher: its lines are read through the front end, once, and the outcome is
// the fetcher's exit code in words.
TEST_F(FetcherRunTest, ARunOfTheFetcherReadsItsLinesAndGivesItsOutcome) {
  RecordingFront front;
  RunOutcome outcome = runFetcher(ClientAction::CheckUrl, fetcher, L"https://elsewhere.test/p.7z", front);
  EXPECT_FALSE(outcome.notStarted.has_value());
  EXPECT_EQ(outcome.exitCode, 6);
  EXPECT_EQ(outcome.sentence, "URL policy: the URL is not the permitted download URL.");
  EXPECT_EQ(front.hooks, "readLines finished");
  EXPECT_EQ(front.finishedWith, outcome.sentence);
}

}  // namespace
