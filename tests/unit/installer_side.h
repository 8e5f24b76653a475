// Test support: the installer's side of the POSIX platform's objects. An object directory of the test's
// own, and tools/w32ctl run as a real process.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace installer_side {

// Points W32_OBJECT_DIR at a fresh private directory for one test, and removes it afterwards.
class ObjectDirectoryScope {
 public:
  ObjectDirectoryScope() {
    std::string pattern = (std::filesystem::temp_directory_path() / "w32-objects-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    setenv("W32_OBJECT_DIR", path_.c_str(), 1);
  }
  ~ObjectDirectoryScope() {
    unsetenv("W32_OBJECT_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ObjectDirectoryScope(const ObjectDirectoryScope&) = delete;
  ObjectDirectoryScope& operator=(const ObjectDirectoryScope&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The tool of this build: $QUORVANE_BUILD_DIR as ctest sets it, or beside the test binary's folder.
inline std::string w32ctlPath() {
  const char* buildDir = std::getenv("QUORVANE_BUILD_DIR");
  if (buildDir != nullptr && buildDir[0] != '\0') return std::string(buildDir) + "/tools/w32ctl/w32ctl";
  std::error_code ignored;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
  return (self.parent_path().parent_path() / "tools/w32ctl/w32ctl").string();
}

// A running w32ctl. Its standard output is a pipe that waitForLine reads.
class W32ctl {
 public:
  explicit W32ctl(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = w32ctlPath();
    std::vector<char*> argv{program.data()};
    std::vector<std::string> copies(args);
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = out[0];
  }
  ~W32ctl() {
    if (pid_ > 0) wait();
    if (out_ >= 0) close(out_);
  }
  W32ctl(const W32ctl&) = delete;
  W32ctl& operator=(const W32ctl&) = delete;

  // The next line of its output, without the line feed; empty at the end of output.
  std::string waitForLine() {
    std::string line;
    char c;
    while (read(out_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }

  // Its exit code; -1 when it did not start or did not exit normally.
  int wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    pid_t waited = waitpid(pid_, &status, 0);
    pid_ = -1;
    return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

inline int runW32ctl(const std::vector<std::string>& args) { return W32ctl(args).wait(); }

}  // namespace installer_side
