// Events of the POSIX platform: the Windows semantics, and one object seen by several processes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/posix/kernel/event_names.h"
#include "platform/posix/kernel/wide_text.h"
#include "platform/posix/w32_api.h"
#include "tests/unit/installer_side.h"

namespace {

using installer_side::runW32ctl;

constexpr wchar_t eventName[] = L"Local\\QuorvaneDownloadCancel-00ff";
constexpr char eventNameUtf8[] = "Local\\QuorvaneDownloadCancel-00ff";
constexpr DWORD generousMs = 10000;  // only proves that nothing hangs

class EventsTest : public ::testing::Test {
 protected:
  installer_side::ObjectDirectoryScope objects;

  std::vector<std::string> objectFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(objects.path())) {
      std::string name = entry.path().filename().string();
      if (name != ".lock") names.push_back(name);
    }
    return names;
  }
};

struct Handle {
  HANDLE value;
  explicit Handle(HANDLE h) : value(h) {}
  ~Handle() {
    if (value != nullptr) CloseHandle(value);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

TEST_F(EventsTest, CreateThenCreateAgainReturnsTheExistingEventUnchanged) {
  Handle first(CreateEventW(nullptr, TRUE, FALSE, eventName));
  ASSERT_NE(first.value, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

  // Asks for an automatic-reset, signalled event: the existing manual, unsignalled one stays.
  Handle second(CreateEventW(nullptr, FALSE, TRUE, eventName));
  ASSERT_NE(second.value, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(second.value, 0), WAIT_TIMEOUT);

  ASSERT_TRUE(SetEvent(second.value));
  EXPECT_EQ(WaitForSingleObject(first.value, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(first.value, 0), WAIT_OBJECT_0);  // manual: not consumed
}

TEST_F(EventsTest, ResetModesAndInitialState) {
  struct Case {
    BOOL manual;
    BOOL initial;
    DWORD first;
    DWORD second;
  } cases[] = {
      {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "manual " << c.manual << " initial " << c.initial);
    for (const wchar_t* name : {static_cast<const wchar_t*>(nullptr), eventName}) {
      Handle event(CreateEventW(nullptr, c.manual, c.initial, name));
      ASSERT_NE(event.value, nullptr);
      EXPECT_EQ(WaitForSingleObject(event.value, 0), c.first);
      EXPECT_EQ(WaitForSingleObject(event.value, 0), c.second);
      ASSERT_TRUE(SetEvent(event.value));
      EXPECT_EQ(WaitForSingleObject(event.value, 0), WAIT_OBJECT_0);
      EXPECT_EQ(WaitForSingleObject(event.value, 0), c.manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
      ASSERT_TRUE(ResetEvent(event.value));
      EXPECT_EQ(WaitForSingleObject(event.value, 0), WAIT_TIMEOUT);
    }
  }
}

TEST_F(EventsTest, OpenOfAnAbsentNameFailsWithFileNotFound) {
  SetLastError(0);
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, eventName), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(EventsTest, AccessRightsOfAnOpenedHandleAreEnforced) {
  Handle owner(CreateEventW(nullptr, TRUE, FALSE, eventName));
  Handle waitOnly(OpenEventW(SYNCHRONIZE, FALSE, eventName));
  Handle modifyOnly(OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName));
  Handle all(OpenEventW(EVENT_ALL_ACCESS, FALSE, eventName));
  ASSERT_NE(waitOnly.value, nullptr);
  ASSERT_NE(modifyOnly.value, nullptr);
  ASSERT_NE(all.value, nullptr);

  EXPECT_FALSE(SetEvent(waitOnly.value));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(ResetEvent(waitOnly.value));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(WaitForSingleObject(modifyOnly.value, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  ASSERT_TRUE(SetEvent(modifyOnly.value));
  EXPECT_EQ(WaitForSingleObject(waitOnly.value, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(all.value));
  EXPECT_EQ(WaitForSingleObject(all.value, 0), WAIT_TIMEOUT);
}

TEST_F(EventsTest, HandlesThatAreNotOpenEventsAreRefused) {
  HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x7777770));
  EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(SetEvent(INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(CloseHandle(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseHandle(event));
}

TEST_F(EventsTest, FiniteWaitTimesOutOrReturnsWhenSet) {
  Handle event(CreateEventW(nullptr, FALSE, FALSE, eventName));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(event.value, 50), WAIT_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    SetEvent(event.value);
  });
  EXPECT_EQ(WaitForSingleObject(event.value, generousMs), WAIT_OBJECT_0);
  setter.join();
  EXPECT_EQ(WaitForSingleObject(event.value, 0), WAIT_TIMEOUT);  // consumed by that wait
}

TEST_F(EventsTest, AnAutomaticEventWakesExactlyOneOfManyWaitingThreads) {
  Handle event(CreateEventW(nullptr, FALSE, FALSE, eventName));
  constexpr int waiters = 8;
  std::atomic<int> woken{0};
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < waiters; ++i) {
    threads.emplace_back([&] {
      ++started;
      if (WaitForSingleObject(event.value, 500) == WAIT_OBJECT_0) ++woken;
    });
  }
  while (started.load() < waiters) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(SetEvent(event.value));
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(woken.load(), 1);
}

TEST_F(EventsTest, AManualEventWakesEveryWaitingThread) {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, eventName));
  constexpr int waiters = 8;
  std::atomic<int> woken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < waiters; ++i) {
    threads.emplace_back([&] {
      if (WaitForSingleObject(event.value, generousMs) == WAIT_OBJECT_0) ++woken;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(SetEvent(event.value));
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(woken.load(), waiters);
}

TEST_F(EventsTest, NamesNeverFormPathsAndNamespacesAreKeptApart) {
  Handle dots(CreateEventW(nullptr, TRUE, FALSE, L"Local\\../../etc/passwd"));
  ASSERT_NE(dots.value, nullptr);
  for (const std::string& name : objectFiles()) EXPECT_EQ(name.find('/'), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(objects.path() + "/../../etc/passwd.x"));
  ASSERT_EQ(objectFiles().size(), 1u);

  // A bare name is the session's namespace, as "Local\" is; "Global\" is another one.
  Handle local(CreateEventW(nullptr, TRUE, FALSE, L"Local\\same"));
  Handle bare(CreateEventW(nullptr, TRUE, FALSE, L"same"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  Handle global(CreateEventW(nullptr, TRUE, FALSE, L"Global\\same"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_TRUE(SetEvent(bare.value));
  EXPECT_EQ(WaitForSingleObject(local.value, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(global.value, 0), WAIT_TIMEOUT);

  // Letter case matters in names.
  Handle other(CreateEventW(nullptr, TRUE, FALSE, L"Local\\SAME"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, L"Local\\a\\b"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(EventsTest, NonAsciiNamesRoundTrip) {
  const std::wstring name = L"Local\\\u00e9v\u00e9nement-\xD83D\xDE00";
  Handle created(CreateEventW(nullptr, TRUE, TRUE, name.c_str()));
  ASSERT_NE(created.value, nullptr);
  Handle opened(OpenEventW(SYNCHRONIZE, FALSE, name.c_str()));
  ASSERT_NE(opened.value, nullptr);
  EXPECT_EQ(WaitForSingleObject(opened.value, 0), WAIT_OBJECT_0);
}

TEST_F(EventsTest, TheNameLivesWhileAnyHandleIsOpen) {
  HANDLE first = CreateEventW(nullptr, TRUE, FALSE, eventName);
  HANDLE second = OpenEventW(SYNCHRONIZE, FALSE, eventName);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(CloseHandle(first));
  Handle third(OpenEventW(SYNCHRONIZE, FALSE, eventName));
  EXPECT_NE(third.value, nullptr);
  ASSERT_TRUE(CloseHandle(second));
  CloseHandle(third.value);
  third.value = nullptr;

  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, eventName), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(objectFiles().empty());
}

TEST_F(EventsTest, DeletingTheNameLeavesOpenHandlesTheirObject) {
  Handle old(CreateEventW(nullptr, TRUE, FALSE, eventName));
  ASSERT_TRUE(w32::deleteEventName(eventName));
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, eventName), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(w32::deleteEventName(eventName));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  Handle fresh(CreateEventW(nullptr, TRUE, FALSE, eventName));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_TRUE(SetEvent(old.value));
  EXPECT_EQ(WaitForSingleObject(old.value, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(fresh.value, 0), WAIT_TIMEOUT);

  // The old object's last close must not take the new object's name with it.
  CloseHandle(old.value);
  old.value = nullptr;
  Handle again(OpenEventW(SYNCHRONIZE, FALSE, eventName));
  EXPECT_NE(again.value, nullptr);
}

TEST_F(EventsTest, AnObjectDirectoryOthersMayWriteIsRefused) {
  ASSERT_EQ(chmod(objects.path().c_str(), 0777), 0);
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, eventName), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_EQ(chmod(objects.path().c_str(), 0700), 0);

  // A link in place of the directory is not followed.
  std::string link = objects.path() + "/link";
  std::string inner = objects.path() + "/inner";
  ASSERT_EQ(mkdir(inner.c_str(), 0700), 0);
  ASSERT_EQ(symlink(inner.c_str(), link.c_str()), 0);
  setenv("W32_OBJECT_DIR", link.c_str(), 1);
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, eventName), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// ---- across processes -------------------------------------------------------------------------

TEST_F(EventsTest, TheToolsEventIsTheProgramsEvent) {
  ASSERT_EQ(runW32ctl({"event", "create", eventNameUtf8, "--manual"}), 0);
  Handle event(OpenEventW(SYNCHRONIZE, FALSE, eventName));
  ASSERT_NE(event.value, nullptr);  // the name outlived the tool's process
  EXPECT_EQ(WaitForSingleObject(event.value, 0), WAIT_TIMEOUT);

  ASSERT_EQ(runW32ctl({"event", "set", eventNameUtf8}), 0);
  EXPECT_EQ(WaitForSingleObject(event.value, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.value, 0), WAIT_OBJECT_0);
  ASSERT_EQ(runW32ctl({"event", "reset", eventNameUtf8}), 0);
  EXPECT_EQ(WaitForSingleObject(event.value, 0), WAIT_TIMEOUT);

  ASSERT_EQ(runW32ctl({"event", "delete", eventNameUtf8}), 0);
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, eventName), nullptr);
  EXPECT_EQ(runW32ctl({"event", "set", eventNameUtf8}), 1);  // no such event any more
  CloseHandle(event.value);
  event.value = nullptr;
  EXPECT_TRUE(objectFiles().empty());
}

TEST_F(EventsTest, TheToolsCommandLine) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {{"event", "create", eventNameUtf8, "--auto", "--signaled"}, 0},
      {{"event", "create", eventNameUtf8}, 1},  // exists already
      {{"event", "create", "Local\\other", "--bogus"}, 2},
      {{"event", "set"}, 2},
      {{"event", "flip", eventNameUtf8}, 2},
      {{"event", "set", eventNameUtf8, "extra"}, 2},
      {{"event", "delete", "Local\\absent"}, 1},
      {{"hold", "C:\\absent.txt", "--share", "read", "--ms", "1"}, 1},
      {{"hold", "C:\\absent.txt", "--share", "write", "--ms", "1"}, 2},
      {{"hold", "C:\\absent.txt", "--share", "read", "--ms", "-1"}, 2},
      {{"hold", "C:\\absent.txt", "--share", "read"}, 2},
      {{"hold", "C:\\absent.txt", "--ms"}, 2},
      {{"hold"}, 2},
      {{"frobnicate"}, 2},
      {{}, 2},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args) joined += arg + " ";
    SCOPED_TRACE(joined);
    EXPECT_EQ(runW32ctl(c.args), c.exitCode);
  }
  Handle event(OpenEventW(SYNCHRONIZE, FALSE, eventName));
  EXPECT_EQ(WaitForSingleObject(event.value, 0), WAIT_OBJECT_0);  // --auto --signaled
  EXPECT_EQ(WaitForSingleObject(event.value, 0), WAIT_TIMEOUT);
}

// Forks waiters that each wait once on the named event and report through their exit code.
std::vector<pid_t> forkWaiters(int count, DWORD timeoutMs) {
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, eventName);
      if (event == nullptr) _exit(3);
      _exit(WaitForSingleObject(event, timeoutMs) == WAIT_OBJECT_0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  return children;
}

int countWoken(const std::vector<pid_t>& children) {
  int woken = 0;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 3) << "a waiter could not open the event";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++woken;
  }
  return woken;
}

TEST_F(EventsTest, AnAutomaticEventSetByAnotherProcessWakesExactlyOneWaitingProcess) {
  ASSERT_EQ(runW32ctl({"event", "create", eventNameUtf8, "--auto"}), 0);
  std::vector<pid_t> children = forkWaiters(6, 1500);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(runW32ctl({"event", "set", eventNameUtf8}), 0);
  EXPECT_EQ(countWoken(children), 1);
  ASSERT_EQ(runW32ctl({"event", "delete", eventNameUtf8}), 0);
}

TEST_F(EventsTest, AManualEventSetByAnotherProcessWakesEveryWaitingProcess) {
  ASSERT_EQ(runW32ctl({"event", "create", eventNameUtf8, "--manual"}), 0);
  std::vector<pid_t> children = forkWaiters(4, generousMs);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(runW32ctl({"event", "set", eventNameUtf8}), 0);
  EXPECT_EQ(countWoken(children), 4);
  ASSERT_EQ(runW32ctl({"event", "delete", eventNameUtf8}), 0);
}

// Openers and last closers race in several processes: while a process holds a handle, the
// name must lead to its object, never to nothing and never to a second object.
TEST_F(EventsTest, TheNameNeverVanishesUnderAHolderWhileOthersOpenAndClose) {
  std::vector<pid_t> children;
  for (int i = 0; i < 4; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int round = 0; round < 200; ++round) {
        HANDLE mine = CreateEventW(nullptr, TRUE, FALSE, eventName);
        if (mine == nullptr) _exit(3);
        ResetEvent(mine);
        HANDLE again = OpenEventW(EVENT_ALL_ACCESS, FALSE, eventName);
        if (again == nullptr) _exit(1);
        // The others set and reset the same event all the while, so one look can miss this
        // process's set (a reset comes between the set and the look, or a set between two looks);
        // a second object would never show it through the first handle, however often it looks.
        bool same = false;
        for (int look = 0; look < 1000 && !same; ++look) {
          SetEvent(again);
          same = WaitForSingleObject(mine, 0) == WAIT_OBJECT_0;
        }
        CloseHandle(again);
        CloseHandle(mine);
        if (!same) _exit(2);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_TRUE(objectFiles().empty());
}

TEST_F(EventsTest, AProcessThatDiesWithItsHandleDoesNotKeepTheNameForever) {
  Handle mine(CreateEventW(nullptr, TRUE, FALSE, eventName));
  pid_t child = fork();
  if (child == 0) {
    OpenEventW(SYNCHRONIZE, FALSE, eventName);
    _exit(0);  // dies without closing
  }
  int status = 0;
  waitpid(child, &status, 0);
  CloseHandle(mine.value);
  mine.value = nullptr;
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, eventName), nullptr);
  EXPECT_TRUE(objectFiles().empty());
}

}  // namespace
