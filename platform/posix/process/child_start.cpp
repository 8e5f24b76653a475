#include "platform/posix/process/child_start.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iterator>

#include "platform/posix/files/file_object.h"
#include "platform/posix/kernel/error_mapping.h"
#include "platform/posix/process/process_object.h"
#include "platform/posix/process/thread_attributes.h"
#include "platform/posix/process/thread_object.h"

extern char** environ;

namespace w32 {

namespace {

int descriptorOf(HANDLE handle) {
  auto object = lookupFile(handle);
  return object ? object->fd : -1;
}

// The handles the child inherits, or false when the handle list is refused.
bool inheritedHandles(bool inheritHandles, DWORD creationFlags, const STARTUPINFOW& startup,
                      std::vector<HANDLE>& handles, bool& wholeProcess) {
  wholeProcess = false;
  if (!inheritHandles) return true;
  const HANDLE* listed = nullptr;
  std::size_t count = 0;
  if (creationFlags & EXTENDED_STARTUPINFO_PRESENT) {
    if (startup.cb < sizeof(STARTUPINFOEXW)) return failWith(ERROR_INVALID_PARAMETER);
    const auto& extended = reinterpret_cast<const STARTUPINFOEXW&>(startup);
    if (listedHandles(extended.lpAttributeList, &listed, &count)) {
      for (std::size_t i = 0; i < count; ++i) {
        if (!isOpenHandle(listed[i]) || !isInheritable(listed[i])) return failWith(ERROR_INVALID_PARAMETER);
      }
      handles.assign(listed, listed + count);
      return true;
    }
  }
  handles = inheritableHandles();
  wholeProcess = true;
  return true;
}

// Closes every descriptor from 3 up except those in `keep` (sorted). Runs between fork and exec.
void closeAllBut(const std::vector<int>& keep) {
  unsigned low = 3;
  for (int fd : keep) {
    if (fd < 0 || static_cast<unsigned>(fd) < low) continue;
    if (static_cast<unsigned>(fd) > low) syscall(SYS_close_range, low, static_cast<unsigned>(fd) - 1, 0);
    low = static_cast<unsigned>(fd) + 1;
  }
  syscall(SYS_close_range, low, UINT_MAX, 0);
}

// The child between fork and exec: async-signal-safe calls only.
[[noreturn]] void runChild(const ChildPlan& plan, char* const* argv, const std::vector<int>& keep, int resumeFd,
                           int errorFd) {
  if (plan.newProcessGroup) setpgid(0, 0);
  if (plan.useStandardHandles) {
    int moved[3];
    for (int target = 0; target < 3; ++target) {
      int source = plan.standardFds[target];
      moved[target] = source >= 0 ? fcntl(source, F_DUPFD_CLOEXEC, 3)
                                  : open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    }
    for (int target = 0; target < 3; ++target) {
      if (moved[target] >= 0) dup2(moved[target], target);
    }
  }
  for (int fd : plan.inheritedFds) fcntl(fd, F_SETFD, 0);
  if (!plan.keepProcessDescriptors) closeAllBut(keep);
  if (!plan.workingDirectory.empty() && chdir(plan.workingDirectory.c_str()) != 0) _exit(127);
  if (resumeFd >= 0) {
    char go = 0;
    ssize_t got;
    do {
      got = read(resumeFd, &go, 1);
    } while (got < 0 && errno == EINTR);
    if (got != 1) _exit(127);  // the creator ended or let go of the thread without resuming it
    close(resumeFd);
  }
  execve(plan.program.c_str(), argv, environ);
  int error = errno;
  if (errorFd >= 0) [[maybe_unused]] ssize_t ignored = write(errorFd, &error, sizeof error);
  _exit(127);
}

}  // namespace

bool planHandles(bool inheritHandles, DWORD creationFlags, const STARTUPINFOW& startup, ChildPlan& plan) {
  std::vector<HANDLE> handles;
  if (!inheritedHandles(inheritHandles, creationFlags, startup, handles, plan.keepProcessDescriptors)) return false;
  const bool useStandardHandles = (startup.dwFlags & STARTF_USESTDHANDLES) != 0;
  HANDLE standard[3] = {startup.hStdInput, startup.hStdOutput, startup.hStdError};
  auto isStandard = [&](HANDLE handle) {
    return useStandardHandles && std::find(std::begin(standard), std::end(standard), handle) != std::end(standard);
  };
  for (HANDLE handle : handles) {
    // A standard handle is the child's on its standard descriptor, as on Windows it is one handle.
    int fd = isStandard(handle) ? -1 : descriptorOf(handle);
    if (fd >= 0 && std::find(plan.inheritedFds.begin(), plan.inheritedFds.end(), fd) == plan.inheritedFds.end()) {
      plan.inheritedFds.push_back(fd);
    }
  }
  if (useStandardHandles) {
    plan.useStandardHandles = true;
    for (int target = 0; target < 3; ++target) {
      bool inherited = standard[target] != nullptr &&
                       std::find(handles.begin(), handles.end(), standard[target]) != handles.end();
      plan.standardFds[target] = inherited ? descriptorOf(standard[target]) : -1;
    }
  }
  return true;
}

bool startChild(const ChildPlan& plan, PROCESS_INFORMATION& information) {
  std::vector<std::string> arguments = plan.arguments;
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // A suspended child cannot report a failed exec before CreateProcessW returns: check first.
  if (plan.suspended && access(plan.program.c_str(), X_OK) != 0) return failFromErrno();

  int resume[2] = {-1, -1};
  int error[2] = {-1, -1};
  if (plan.suspended ? pipe2(resume, O_CLOEXEC) != 0 : pipe2(error, O_CLOEXEC) != 0) return failFromErrno();
  std::vector<int> keep = plan.inheritedFds;
  keep.push_back(resume[0]);
  keep.push_back(error[1]);
  std::sort(keep.begin(), keep.end());

  pid_t pid = fork();
  if (pid == 0) runChild(plan, argv.data(), keep, resume[0], error[1]);
  int forkError = errno;
  for (int fd : {resume[0], error[1]}) {
    if (fd >= 0) close(fd);
  }
  if (pid < 0) {
    for (int fd : {resume[1], error[0]}) {
      if (fd >= 0) close(fd);
    }
    return failFromErrno(forkError);
  }
  if (!plan.suspended) {
    int execError = 0;
    ssize_t got;
    do {
      got = read(error[0], &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    close(error[0]);
    if (got == sizeof execError) {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return failFromErrno(execError);
    }
  }
  auto process = std::make_shared<ProcessObject>();
  process->pid = pid;
  process->pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  auto thread = std::make_shared<ThreadObject>();
  thread->resumeFd = resume[1];
  information.hProcess = registerObject(process);
  information.hThread = registerObject(thread);
  information.dwProcessId = static_cast<DWORD>(pid);
  information.dwThreadId = static_cast<DWORD>(pid);
  return true;
}

}  // namespace w32
