// A fresh host directory presented as drive C: for one test, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

#include "platform/posix/kernel/wide_text.h"
#include "src/base/failure.h"

class TempDrive {
 public:
  TempDrive() {
    char pattern[] = "/tmp/w32drive-XXXXXX";
    root_ = mkdtemp(pattern);
    setenv("W32_DRIVE_C", root_.c_str(), 1);
    unsetenv("W32_DRIVE_C_TYPE");
  }
  ~TempDrive() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    unsetenv("W32_DRIVE_C");
    unsetenv("W32_DRIVE_C_TYPE");
  }
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  // Host path of a path below the drive root, written with forward slashes.
  std::string host(const std::string& relative = "") const { return relative.empty() ? root_ : root_ + "/" + relative; }

  void makeDirectory(const std::string& relative) const { std::filesystem::create_directories(host(relative)); }

  void writeFile(const std::string& relative, const std::string& bytes) const {
    std::ofstream(host(relative), std::ios::binary) << bytes;
  }

  std::string readFile(const std::string& relative) const {
    std::ifstream in(host(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  bool exists(const std::string& relative) const {
    std::error_code ignored;
    return std::filesystem::symlink_status(host(relative), ignored).type() != std::filesystem::file_type::not_found;
  }

 private:
  std::string root_;
};

// The Failure that `action` raises, or a record with code -1 when it raises none.
inline quorvane::Failure failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const quorvane::Failure& failure) {
    return failure;
  }
  return quorvane::Failure{quorvane::FailureCategory::None, -1, false};
}

#define EXPECT_FAILURE(action, expectedCode)                         \
  do {                                                               \
    quorvane::Failure raised_ = failureOf([&] { action; });                    \
    EXPECT_EQ(raised_.category, quorvane::FailureCategory::Local) << #action; \
    EXPECT_EQ(raised_.code, (expectedCode)) << #action;             \
    EXPECT_FALSE(raised_.retryable) << #action;                      \
  } while (0)

// Runs `body` in a child process and returns its exit status (0..255), or -1 if it did not
// exit normally.
inline int runInChild(const std::function<int()>& body) {
  pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// uid and gid of the spare account that plays another user.
inline constexpr uid_t spareUid = 65534;
inline constexpr gid_t spareGid = 65534;
