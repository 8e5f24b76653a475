// The POSIX platform's processes and pipes, with real child processes.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/files/file_object.h"
#include "platform/posix/process/command_line_split.h"
#include "platform/win32.h"
#include "src/base/unique_owner.h"
#include "tests/unit/temp_drive.h"
#include "tools/installer-client/command_line_quoting.h"

using namespace quorvane;

namespace {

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
  UniqueFileHandle write(writeEnd);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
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
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  return text;
}

}  // namespace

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
  EXPECT_EQ(readAll(child.output.get()), "one\ntwo\n");
  EXPECT_EQ(WaitForSingleObject(child.process.get(), INFINITE), WAIT_OBJECT_0);
  DWORD exitCode = 0;
  ASSERT_TRUE(GetExitCodeProcess(child.process.get(), &exitCode));
  EXPECT_EQ(exitCode, 7u);
}

TEST(ProcessTest, WaitTimesOutWhileTheChildRuns) {
  DWORD exitCode = 0;
  Child running = startShell(L"sleep 0.3; exit 3");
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
  EXPECT_FALSE(CreateProcessW(L"/nonexistent/program", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

namespace {

struct Pipe {
  UniqueFileHandle read;
  UniqueFileHandle write;
};

Pipe makePipe(bool inheritable) {
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, inheritable ? TRUE : FALSE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, &attributes, 0));
  return {UniqueFileHandle(readEnd), UniqueFileHandle(writeEnd)};
}

int descriptor(HANDLE handle) { return w32::lookupFile(handle)->fd; }

DWORD exitCodeOf(HANDLE process) {
  EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
  DWORD exitCode = 0;
  EXPECT_TRUE(GetExitCodeProcess(process, &exitCode));
  return exitCode;
}

// Starts /bin/sh -c script; false with the last error when CreateProcessW refuses.
bool startScript(const std::wstring& script, BOOL inheritHandles, DWORD flags, STARTUPINFOW& startup,
                 PROCESS_INFORMATION& info) {
  std::wstring commandLine = buildCommandLine({L"/bin/sh", L"-c", script});
  return CreateProcessW(L"/bin/sh", commandLine.data(), nullptr, nullptr, inheritHandles, flags, nullptr, nullptr,
                        &startup, &info) != FALSE;
}

}  // namespace

// Which of three pipe ends a child holds: two inheritable, one not, with and without a list.
TEST(ProcessTest, AChildInheritsWhatTheHandleListAndTheInheritFlagsSay) {
  Pipe first = makePipe(true);
  Pipe second = makePipe(true);
  Pipe closed = makePipe(false);
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(second.write.get(), &flags));
  EXPECT_EQ(flags, static_cast<DWORD>(HANDLE_FLAG_INHERIT));
  ASSERT_TRUE(GetHandleInformation(closed.write.get(), &flags));
  EXPECT_EQ(flags, 0u);
  // The exit code is a mask of the descriptors the child holds: 1, 2 and 4.
  std::wstring script;
  int bit = 1;
  for (HANDLE handle : {first.write.get(), second.write.get(), closed.write.get()}) {
    script += L"[ -e /proc/self/fd/" + std::to_wstring(descriptor(handle)) + L" ] && m=$((m+" + std::to_wstring(bit) +
              L")); ";
    bit *= 2;
  }
  script = L"m=0; " + script + L"exit $m";

  struct Row {
    const char* what;
    BOOL inheritHandles;
    std::vector<HANDLE> list;  // empty: no list
    DWORD held;
  };
  const Row rows[] = {
      {"inherit nothing", FALSE, {}, 0},
      {"every inheritable handle", TRUE, {}, 1 | 2},
      {"only the listed one", TRUE, {second.write.get()}, 2},
      {"a listed one that is no longer inheritable", TRUE, {first.write.get()}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (std::string(row.what).find("no longer") != std::string::npos) {
      ASSERT_TRUE(SetHandleInformation(first.write.get(), HANDLE_FLAG_INHERIT, 0));
    }
    SIZE_T size = 0;
    EXPECT_FALSE(InitializeProcThreadAttributeList(nullptr, 1, 0, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    ASSERT_TRUE(InitializeProcThreadAttributeList(attributes, 1, 0, &size));
    std::vector<HANDLE> list = row.list;
    if (!list.empty()) {
      ASSERT_TRUE(UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list.data(),
                                            list.size() * sizeof(HANDLE), nullptr, nullptr));
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION info{};
    bool started = startScript(script, row.inheritHandles, EXTENDED_STARTUPINFO_PRESENT, startup.StartupInfo, info);
    DeleteProcThreadAttributeList(attributes);
    if (row.held == 0 && row.inheritHandles && !row.list.empty()) {
      EXPECT_FALSE(started);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
      continue;
    }
    ASSERT_TRUE(started);
    UniqueFileHandle process(info.hProcess);
    CloseHandle(info.hThread);
    EXPECT_EQ(exitCodeOf(process.get()), row.held);
  }
}

// Standard handles reach descriptors 0 to 2 only when the child inherits them.
TEST(ProcessTest, AStandardHandleThatIsNotInheritedIsNoStreamInTheChild) {
  Pipe output = makePipe(true);
  Pipe error = makePipe(true);
  HANDLE listed[] = {output.write.get()};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  ASSERT_TRUE(InitializeProcThreadAttributeList(attributes, 1, 0, &size));
  ASSERT_TRUE(UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, listed, sizeof listed,
                                        nullptr, nullptr));
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdOutput = output.write.get();
  startup.StartupInfo.hStdError = error.write.get();  // inheritable, but not in the list
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(startScript(L"echo out; echo err >&2", TRUE, EXTENDED_STARTUPINFO_PRESENT, startup.StartupInfo, info));
  DeleteProcThreadAttributeList(attributes);
  UniqueFileHandle process(info.hProcess);
  CloseHandle(info.hThread);
  output.write.reset();
  error.write.reset();
  EXPECT_EQ(readAll(output.read.get()), "out\n");
  EXPECT_EQ(readAll(error.read.get()), "");
  EXPECT_EQ(exitCodeOf(process.get()), 0u);
}

TEST(ProcessTest, ASuspendedChildRunsOnlyWhenResumedAndATerminatedOneNever) {
  std::filesystem::path marker = std::filesystem::temp_directory_path() / ("suspended-" + std::to_string(getpid()));
  std::wstring script = L"echo > '" + marker.wstring() + L"'; exit 5";
  for (bool resume : {true, false}) {
    SCOPED_TRACE(resume ? "resumed" : "terminated");
    std::filesystem::remove(marker);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(startScript(script, FALSE, CREATE_SUSPENDED, startup, info));
    UniqueFileHandle process(info.hProcess);
    UniqueFileHandle thread(info.hThread);
    EXPECT_EQ(WaitForSingleObject(process.get(), 100), WAIT_TIMEOUT);
    EXPECT_FALSE(std::filesystem::exists(marker));
    if (resume) {
      EXPECT_EQ(ResumeThread(thread.get()), 1u);
      EXPECT_EQ(exitCodeOf(process.get()), 5u);
    } else {
      EXPECT_TRUE(TerminateProcess(process.get(), 1223));
      EXPECT_EQ(exitCodeOf(process.get()), 1223u);
    }
    EXPECT_EQ(std::filesystem::exists(marker), resume);
  }
  std::filesystem::remove(marker);
}

// A job ends its processes when its last handle closes, under KILL_ON_JOB_CLOSE only. The pipe,
// made before the job, ends with the child: the job holds nothing of its creator's.
TEST(ProcessTest, AJobEndsItsProcessesWhenItsLastHandleClosesOnlyWithTheLimit) {
  for (bool killOnClose : {true, false}) {
    SCOPED_TRACE(killOnClose ? "kill on close" : "no limit");
    Pipe output = makePipe(true);
    UniqueFileHandle job(CreateJobObjectW(nullptr, nullptr));
    ASSERT_NE(job.get(), nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = killOnClose ? JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE : 0;
    ASSERT_TRUE(SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits)));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output.write.get();
    PROCESS_INFORMATION info{};
    // Without the limit the child ends by itself, once the job's handle is gone.
    ASSERT_TRUE(startScript(killOnClose ? L"echo started; exec sleep 600" : L"echo started; sleep 1; exit 3", TRUE,
                            CREATE_SUSPENDED, startup, info));
    UniqueFileHandle process(info.hProcess);
    UniqueFileHandle thread(info.hThread);
    ASSERT_TRUE(AssignProcessToJobObject(job.get(), process.get()));
    ASSERT_EQ(ResumeThread(thread.get()), 1u);
    output.write.reset();
    char started[8];
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(output.read.get(), started, sizeof started, &got, nullptr));
    job.reset();
    EXPECT_EQ(exitCodeOf(process.get()), killOnClose ? 128u + SIGKILL : 3u);
    EXPECT_EQ(readAll(output.read.get()), "");
  }
}

// The job's watchdog holds no descriptor of its creator's: a pipe made before the job ends when
// its write end here closes, while the job is still open.
TEST(ProcessTest, AJobHoldsNothingOfItsCreator) {
  Pipe pipe = makePipe(false);
  UniqueFileHandle job(CreateJobObjectW(nullptr, nullptr));
  ASSERT_NE(job.get(), nullptr);
  pipe.write.reset();
  pollfd ended{descriptor(pipe.read.get()), POLLIN, 0};
  ASSERT_EQ(poll(&ended, 1, 0), 1);
  EXPECT_NE(ended.revents & POLLHUP, 0);
}

TEST(ProcessTest, JobsRefuseWhatTheyDoNotHave) {
  EXPECT_EQ(CreateJobObjectW(nullptr, L"named"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  UniqueFileHandle job(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | 0x8;  // and a process limit
  EXPECT_FALSE(SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_FALSE(SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits) - 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
}

// A child created with PROC_THREAD_ATTRIBUTE_JOB_LIST is in the job from its start, with no
// AssignProcessToJobObject: it ends when the job's last handle closes.
TEST(ProcessTest, AChildCreatedInAJobEndsWithIt) {
  Pipe output = makePipe(true);
  UniqueFileHandle job(CreateJobObjectW(nullptr, nullptr));
  ASSERT_NE(job.get(), nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ASSERT_TRUE(SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits)));
  HANDLE jobs[] = {job.get()};
  HANDLE inherited[] = {output.write.get()};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 2, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  ASSERT_TRUE(InitializeProcThreadAttributeList(list, 2, 0, &size));
  ASSERT_TRUE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                        nullptr));
  ASSERT_TRUE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, jobs, sizeof jobs, nullptr, nullptr));
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdOutput = output.write.get();
  startup.lpAttributeList = list;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(startScript(L"echo started; sleep 5; exit 3", TRUE, EXTENDED_STARTUPINFO_PRESENT, startup.StartupInfo,
                          info));
  UniqueFileHandle process(info.hProcess);
  UniqueFileHandle thread(info.hThread);
  output.write.reset();
  char started[8];
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(output.read.get(), started, sizeof started, &got, nullptr));  // it runs without a resume
  job.reset();
  EXPECT_EQ(exitCodeOf(process.get()), 128u + SIGKILL);
  DeleteProcThreadAttributeList(list);
}

// The child starts in the directory it is given, which must exist; the system directory is where
// Windows keeps it.
TEST(ProcessTest, AChildStartsInItsCurrentDirectory) {
  TempDrive drive;
  wchar_t system[MAX_PATH];
  ASSERT_EQ(GetSystemDirectoryW(system, MAX_PATH), 19u);
  EXPECT_EQ(std::wstring(system), L"C:\\Windows\\system32");
  EXPECT_EQ(GetSystemDirectoryW(system, 19), 20u);  // the size needed, with the terminating zero
  drive.makeDirectory("Windows/System32");
  Pipe output = makePipe(true);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output.write.get();
  std::wstring commandLine = buildCommandLine({L"/bin/sh", L"-c", L"pwd"});
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(L"/bin/sh", commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, system, &startup,
                             &info));
  UniqueFileHandle process(info.hProcess);
  CloseHandle(info.hThread);
  output.write.reset();
  EXPECT_EQ(readAll(output.read.get()), drive.host("Windows/System32") + "\n");
  EXPECT_EQ(exitCodeOf(process.get()), 0u);
  EXPECT_FALSE(CreateProcessW(L"/bin/sh", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              L"C:\\Windows\\missing", &startup, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}
