// The layer's processes and pipes, with real child processes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/process/command_line_split.h"
#include "platform/win32.h"
#include "src/base/unique_owner.h"
#include "tools/installer-client/command_line_quoting.h"

namespace {

// Owns the child's process handle and the read end of its output pipe. The process handle must
// stay open for as long as a test waits on it or asks for the exit code.
struct Child {
  UniqueFileHandle process;
  UniqueFileHandle output;
};

Child startShell(const std::wstring& script) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, &inheritable, 0));
  Child child;
  child.output.reset(readEnd);
  // This owner closes the parent's copy of the write end when the function returns, after the
  // child has inherited its own. If the parent kept it open, the pipe would never report its end
  // and readAll would block forever.
  UniqueFileHandle write(writeEnd);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  // CreateProcessW takes a writable command line, so this string is not const. The quoting keeps
  // the whole script together as the one argument after -c.
  std::wstring commandLine = buildCommandLine({L"/bin/sh", L"-c", script});
  PROCESS_INFORMATION info{};
  EXPECT_TRUE(CreateProcessW(L"/bin/sh", commandLine.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                             nullptr, nullptr, &startup, &info));
  child.process.reset(info.hProcess);
  CloseHandle(info.hThread);
  return child;
}

std::string readAll(HANDLE pipe) {
  std::string text;
  char buffer[7];  // small, so that a line arrives in several reads
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  // The loop normally ends when ReadFile fails because the last writer has closed the pipe. The
  // error has to be read at once, before another call can replace it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  return text;
}

}  // namespace

// A round trip: splitting must undo the quoting for empty arguments, embedded quotes, trailing
// backslashes and blanks at either end.
TEST(CommandLineSplitTest, SplitsBackWhatTheQuotingBuilt) {
  std::vector<std::vector<std::wstring>> cases = {
      {L"prog", L"a", L"b c"},
      {L"C:\\Program Files\\q.exe", L"--cache-dir", L"C:\\ProgramData\\Quorvane\\InstallerCache\\ab"},
      {L"prog", L"", L"x"},
      {L"prog", L"a\"b", L"\\\\server\\share\\", L"tail\\"},
      {L"prog", L"\\\"", L"\\\\\"", L"  spaced  "},
  };
  for (const auto& arguments : cases) EXPECT_EQ(w32::splitCommandLine(buildCommandLine(arguments)), arguments);
}

TEST(CommandLineSplitTest, FollowsTheRuntimeRulesForHandWrittenLines) {
  // Without the C++ escapes, "a""b" gives a"b, as a doubled quote inside quotes stands for one. In
  // a\\\"b the three backslashes before the quote become one backslash and a literal quote, while
  // the two in a\\b stay two. Trailing blanks add no empty argument.
  struct Case {
    std::wstring line;
    std::vector<std::wstring> arguments;
  } cases[] = {
      {L"\"C:\\a b\\p.exe\" x", {L"C:\\a b\\p.exe", L"x"}},
      {L"p a\\\\b \"c d\"", {L"p", L"a\\\\b", L"c d"}},
      {L"p \"a\"\"b\"", {L"p", L"a\"b"}},
      {L"p a\\\\\\\"b", {L"p", L"a\\\"b"}},
      {L"p\t a  ", {L"p", L"a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(w32::splitCommandLine(c.line), c.arguments) << w32::splitCommandLine(c.line).size();
}

TEST(ProcessTest, ChildWritesToThePipeAndItsExitCodeIsKept) {
  Child child = startShell(L"printf 'one\\ntwo\\n'; exit 7");
  // Reading to the end before waiting keeps a child from blocking on a full pipe while the parent
  // waits for it to exit.
  EXPECT_EQ(readAll(child.output.get()), "one\ntwo\n");
  EXPECT_EQ(WaitForSingleObject(child.process.get(), INFINITE), WAIT_OBJECT_0);
  DWORD exitCode = 0;
  ASSERT_TRUE(GetExitCodeProcess(child.process.get(), &exitCode));
  EXPECT_EQ(exitCode, 7u);
}

TEST(ProcessTest, WaitTimesOutWhileTheChildRuns) {
  DWORD exitCode = 0;
  Child running = startShell(L"sleep 0.3; exit 3");
  // A timeout of 0 only polls, so this check and the next must run within the child's 0.3 seconds
  // of sleep. Until the child ends, its exit code reads as STILL_ACTIVE. The later wait is limited
  // to 10 seconds, so a stuck child fails the check.
  EXPECT_EQ(WaitForSingleObject(running.process.get(), 0), WAIT_TIMEOUT);
  ASSERT_TRUE(GetExitCodeProcess(running.process.get(), &exitCode));
  EXPECT_EQ(exitCode, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(WaitForSingleObject(running.process.get(), 10000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(running.process.get(), &exitCode));
  EXPECT_EQ(exitCode, 3u);
}

TEST(ProcessTest, AMissingProgramIsRefused) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  std::wstring commandLine = L"nothing";
  PROCESS_INFORMATION info{};
  // The missing program must be reported by the call itself, not by a child that starts and then
  // exits with an error.
  EXPECT_FALSE(CreateProcessW(L"/nonexistent/program", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}
