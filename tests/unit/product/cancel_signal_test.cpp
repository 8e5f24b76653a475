// The installer's cancel event: the form of its name, a missing event, and polling.
#include "src/base/cancel_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "src/base/failure.h"
#include "tests/unit/installer_side.h"

using namespace quorvane;

namespace {

const std::wstring prefix = L"Local\\QuorvaneDownloadCancel-";

class CancelSignalTest : public ::testing::Test {
 protected:
  installer_side::ObjectDirectoryScope objects;

  void SetUp() override { cancelSignal().close(); }
  // The program never closes its handle; each test lets go of its own here.
  void TearDown() override { cancelSignal().close(); }
};

Failure failureOf(void (*call)(const std::wstring&), const std::wstring& argument) {
  try {
    call(argument);
  } catch (const Failure& failure) {
    return failure;
  }
  return Failure{};
}

Failure pollFailure() {
  try {
    pollCancel();
  } catch (const Failure& failure) {
    return failure;
  }
  return Failure{};
}

TEST_F(CancelSignalTest, NamesOfTheWrongFormAreRefusedBeforeAnyEventIsOpened) {
  const std::wstring malformed[] = {
      prefix,                             // no digits
      prefix + std::wstring(65, L'a'),    // one too many
      L"local\\QuorvaneDownloadCancel-1",  // prefix in other letter case
      L"Local\\quorvanedownloadcancel-1",
      L"Global\\QuorvaneDownloadCancel-1",
      L"QuorvaneDownloadCancel-1",
      prefix + L"12-34",
      prefix + L"12 34",
      prefix + L"12g4",
      prefix + L"\uFF11",                 // a full-width digit
      prefix + std::wstring(L"1\0" L"2", 3),
      L"",
  };
  for (const std::wstring& name : malformed) {
    // An event of that very name exists: the form alone decides.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.empty() ? L"Local\\x" : name.c_str());
    Failure failure = failureOf(openCancelEvent, name);
    EXPECT_EQ(failure.category, FailureCategory::Local);
    EXPECT_EQ(failure.code, 87);
    EXPECT_FALSE(failure.retryable);
    EXPECT_FALSE(cancelSignal().isOpen());
    if (event != nullptr) CloseHandle(event);
  }
}

TEST_F(CancelSignalTest, WellFormedNamesAreOpened) {
  const std::wstring wellFormed[] = {
      prefix + L"0",
      prefix + std::wstring(64, L'f'),
      prefix + L"0123456789abcdefABCDEF",
  };
  for (const std::wstring& name : wellFormed) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    EXPECT_NO_THROW(openCancelEvent(name));
    EXPECT_TRUE(cancelSignal().isOpen());
    EXPECT_NO_THROW(pollCancel());
    cancelSignal().close();
    CloseHandle(event);
  }
}

TEST_F(CancelSignalTest, AWellFormedNameWithoutAnEventIsFileNotFound) {
  Failure failure = failureOf(openCancelEvent, prefix + L"abc");
  EXPECT_EQ(failure.category, FailureCategory::Local);
  EXPECT_EQ(failure.code, 2);
  EXPECT_FALSE(cancelSignal().isOpen());
}

TEST_F(CancelSignalTest, NoEventOpenedMeansNeverCancelled) { EXPECT_NO_THROW(pollCancel()); }

TEST_F(CancelSignalTest, AManualEventSetByTheInstallerIsSeenByEveryPoll) {
  const std::string name = "Local\\QuorvaneDownloadCancel-1A";
  ASSERT_EQ(installer_side::runW32ctl({"event", "create", name, "--manual"}), 0);
  openCancelEvent(prefix + L"1A");
  EXPECT_NO_THROW(pollCancel());
  ASSERT_EQ(installer_side::runW32ctl({"event", "set", name}), 0);
  for (int i = 0; i < 3; ++i) {
    Failure failure = pollFailure();
    EXPECT_EQ(failure.category, FailureCategory::Cancelled);
    EXPECT_EQ(failure.code, 1223);
    EXPECT_FALSE(failure.retryable);
  }
  ASSERT_EQ(installer_side::runW32ctl({"event", "delete", name}), 0);
}

TEST_F(CancelSignalTest, AnAutomaticEventIsSeenByExactlyOnePollAmongManyThreads) {
  const std::string name = "Local\\QuorvaneDownloadCancel-2b";
  ASSERT_EQ(installer_side::runW32ctl({"event", "create", name, "--auto"}), 0);
  openCancelEvent(prefix + L"2b");
  constexpr int pollers = 5;  // the main thread and four segment workers
  std::atomic<bool> stop{false};
  std::atomic<int> seen{0};
  std::atomic<int> running{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < pollers; ++i) {
    threads.emplace_back([&] {
      ++running;
      while (!stop.load()) {
        try {
          pollCancel();
        } catch (const Failure& failure) {
          if (failure.category == FailureCategory::Cancelled && failure.code == 1223) ++seen;
        }
      }
    });
  }
  while (running.load() < pollers) std::this_thread::yield();
  ASSERT_EQ(installer_side::runW32ctl({"event", "set", name}), 0);
  for (int i = 0; i < 1000 && seen.load() == 0; ++i) Sleep(5);
  Sleep(50);  // time for a wrong second notice to show up
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(seen.load(), 1);
  ASSERT_EQ(installer_side::runW32ctl({"event", "delete", name}), 0);
}

}  // namespace
