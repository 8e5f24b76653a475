// Processes, anonymous pipes, standard handles and console control.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/files/file_object.h"
#include "platform/posix/files/host_paths.h"
#include "platform/posix/kernel/error_mapping.h"
#include "platform/posix/kernel/w32_sync.h"
#include "platform/posix/kernel/wide_text.h"
#include "platform/posix/process/child_start.h"
#include "platform/posix/process/command_line_split.h"
#include "platform/posix/process/process_object.h"
#include "platform/posix/process/thread_attributes.h"
#include "platform/posix/process/thread_object.h"
#include "platform/posix/process/w32_process.h"

namespace w32 {

ProcessObject::~ProcessObject() {
  if (pidFd >= 0) close(pidFd);
}

// Reaps the child once it has ended; later calls return the recorded status.
bool ProcessObject::reap(bool block) {
  std::lock_guard<std::mutex> guard(mutex);
  if (ended) return true;
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid, &status, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got != pid) return false;
  ended = true;
  exitCode = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                               : static_cast<DWORD>(128 + WTERMSIG(status));
  if (terminated) exitCode = terminateCode;
  return true;
}

DWORD ProcessObject::wait(DWORD milliseconds) {
  if (reap(false)) return WAIT_OBJECT_0;
  if (milliseconds == INFINITE) return reap(true) ? WAIT_OBJECT_0 : WAIT_FAILED;
  if (pidFd >= 0) {
    pollfd readable{pidFd, POLLIN, 0};
    int ready;
    do {
      ready = poll(&readable, 1, static_cast<int>(milliseconds));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return WAIT_TIMEOUT;
  }
  return reap(milliseconds != 0 && pidFd < 0) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

std::shared_ptr<ProcessObject> lookupProcess(HANDLE handle) {
  return lookup<ProcessObject>(handle, ObjectKind::Process);
}

namespace {

HANDLE registerDescriptor(int fd, bool canRead, bool canWrite, bool inheritable) {
  auto object = std::make_shared<FileObject>();
  object->fd = fd;
  object->canRead = canRead;
  object->canWrite = canWrite;
  object->isPipe = true;
  return registerObject(std::move(object), inheritable);
}

int descriptorOf(HANDLE handle) {
  auto object = lookupFile(handle);
  return object ? object->fd : -1;
}

// The program to run: a drive path goes through drive C:, anything else is a host path.
bool programHostPath(LPCWSTR applicationName, std::string& path) {
  std::wstring_view name(applicationName);
  if (name.size() >= 2 && name[1] == L':') {
    HostPath host;
    if (!resolveHostPath(applicationName, host)) return false;
    path = host.path;
  } else {
    path = toUtf8(name);
  }
  return true;
}

// The child's working directory: an existing directory on drive C:.
bool workingDirectoryHostPath(LPCWSTR currentDirectory, std::string& path) {
  HostPath host;
  if (!resolveHostPath(currentDirectory, host)) return false;
  struct stat info;
  if (stat(host.path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return failWith(ERROR_DIRECTORY) != FALSE;
  path = host.path;
  return true;
}

// Handler routines run on a thread of their own, as console control handlers do on Windows.
struct ControlHandlers {
  std::mutex mutex;
  std::vector<PHANDLER_ROUTINE> routines;
  int wakePipe[2] = {-1, -1};
  bool started = false;
};

ControlHandlers& controlHandlers() {
  static ControlHandlers* handlers = new ControlHandlers;
  return *handlers;
}

void onSignal(int signalNumber) {
  unsigned char code = signalNumber == SIGINT ? CTRL_C_EVENT : CTRL_CLOSE_EVENT;
  int saved = errno;
  [[maybe_unused]] ssize_t ignored = write(controlHandlers().wakePipe[1], &code, 1);
  errno = saved;
}

void dispatchControlEvents() {
  ControlHandlers& handlers = controlHandlers();
  unsigned char code = 0;
  while (read(handlers.wakePipe[0], &code, 1) == 1 || errno == EINTR) {
    std::vector<PHANDLER_ROUTINE> routines;
    {
      std::lock_guard<std::mutex> guard(handlers.mutex);
      routines = handlers.routines;
    }
    bool handled = false;
    for (auto it = routines.rbegin(); it != routines.rend() && !handled; ++it) handled = (*it)(code) != FALSE;
    if (!handled) _exit(128 + (code == CTRL_C_EVENT ? SIGINT : SIGTERM));
  }
}

}  // namespace

}  // namespace w32

BOOL CreatePipe(PHANDLE readPipe, PHANDLE writePipe, LPSECURITY_ATTRIBUTES pipeAttributes, DWORD) {
  if (readPipe == nullptr || writePipe == nullptr) return w32::failWith(ERROR_INVALID_PARAMETER);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return w32::failFromErrno();
  bool inheritable = pipeAttributes != nullptr && pipeAttributes->bInheritHandle;
  *readPipe = w32::registerDescriptor(fds[0], true, false, inheritable);
  *writePipe = w32::registerDescriptor(fds[1], false, true, inheritable);
  return TRUE;
}

BOOL SetHandleInformation(HANDLE object, DWORD mask, DWORD flags) {
  if (mask & ~static_cast<DWORD>(HANDLE_FLAG_INHERIT)) return w32::failWith(ERROR_INVALID_PARAMETER);
  if (!w32::isOpenHandle(object)) return w32::failWith(ERROR_INVALID_HANDLE);
  if (mask & HANDLE_FLAG_INHERIT) w32::setInheritable(object, (flags & HANDLE_FLAG_INHERIT) != 0);
  return TRUE;
}

BOOL GetHandleInformation(HANDLE object, LPDWORD flags) {
  if (flags == nullptr) return w32::failWith(ERROR_INVALID_PARAMETER);
  if (!w32::isOpenHandle(object)) return w32::failWith(ERROR_INVALID_HANDLE);
  *flags = w32::isInheritable(object) ? HANDLE_FLAG_INHERIT : 0;
  return TRUE;
}

HANDLE GetStdHandle(DWORD standardHandle) {
  static std::once_flag once;
  static HANDLE handles[3];
  std::call_once(once, [] {
    for (int fd = 0; fd < 3; ++fd) {
      int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      // The streams the process was given are inheritable, as handles it inherited are.
      handles[fd] = copy < 0 ? nullptr : w32::registerDescriptor(copy, fd == 0, fd != 0, true);
    }
  });
  switch (standardHandle) {
    case STD_INPUT_HANDLE:
      return handles[0];
    case STD_OUTPUT_HANDLE:
      return handles[1];
    case STD_ERROR_HANDLE:
      return handles[2];
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return INVALID_HANDLE_VALUE;
  }
}

BOOL GetConsoleMode(HANDLE console, LPDWORD mode) {
  int fd = w32::descriptorOf(console);
  if (fd < 0 || !isatty(fd)) return w32::failWith(ERROR_INVALID_HANDLE);
  if (mode != nullptr) *mode = 0x0003;  // processed output with wrap at end of line
  return TRUE;
}

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                    LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation) {
  if (applicationName == nullptr || startupInfo == nullptr || processInformation == nullptr || environment != nullptr) {
    return w32::failWith(ERROR_INVALID_PARAMETER);
  }
  w32::ChildPlan plan;
  if (currentDirectory != nullptr && !w32::workingDirectoryHostPath(currentDirectory, plan.workingDirectory)) {
    return FALSE;
  }
  if (!w32::programHostPath(applicationName, plan.program)) return FALSE;
  for (const std::wstring& argument : w32::splitCommandLine(commandLine ? commandLine : applicationName)) {
    plan.arguments.push_back(w32::toUtf8(argument));
  }
  if (plan.arguments.empty()) plan.arguments.push_back(plan.program);
  if (!w32::planHandles(inheritHandles != FALSE, creationFlags, *startupInfo, plan)) return FALSE;
  plan.newProcessGroup = (creationFlags & CREATE_NEW_PROCESS_GROUP) != 0;
  const HANDLE* jobs = nullptr;
  std::size_t jobCount = 0;
  if (creationFlags & EXTENDED_STARTUPINFO_PRESENT) {
    w32::listedJobs(reinterpret_cast<LPSTARTUPINFOEXW>(startupInfo)->lpAttributeList, &jobs, &jobCount);
  }
  // Held before its program starts until it is in its jobs.
  plan.suspended = (creationFlags & CREATE_SUSPENDED) != 0 || jobCount > 0;
  if (!w32::startChild(plan, *processInformation)) return FALSE;
  for (std::size_t i = 0; i < jobCount; ++i) {
    if (!AssignProcessToJobObject(jobs[i], processInformation->hProcess)) {
      DWORD error = GetLastError();
      TerminateProcess(processInformation->hProcess, error);
      CloseHandle(processInformation->hThread);
      CloseHandle(processInformation->hProcess);
      return w32::failWith(error);
    }
  }
  if (jobCount > 0 && !(creationFlags & CREATE_SUSPENDED)) ResumeThread(processInformation->hThread);
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  auto object = w32::lookupProcess(process);
  if (!object) return FALSE;
  if (exitCode == nullptr) return w32::failWith(ERROR_INVALID_PARAMETER);
  *exitCode = object->reap(false) ? object->exitCode : STILL_ACTIVE;
  return TRUE;
}

DWORD ResumeThread(HANDLE thread) {
  auto object = w32::lookup<w32::ThreadObject>(thread, w32::ObjectKind::Thread);
  if (!object) return static_cast<DWORD>(-1);
  std::lock_guard<std::mutex> guard(object->mutex);
  if (object->resumeFd < 0) return 0;
  char go = 1;
  [[maybe_unused]] ssize_t ignored = write(object->resumeFd, &go, 1);
  close(object->resumeFd);
  object->resumeFd = -1;
  return 1;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  auto object = w32::lookupProcess(process);
  if (!object) return FALSE;
  object->reap(false);
  {
    std::lock_guard<std::mutex> guard(object->mutex);
    if (object->ended) return w32::failWith(ERROR_ACCESS_DENIED);  // as for a process that has ended
    object->terminated = true;
    object->terminateCode = exitCode;
  }
  if (syscall(SYS_pidfd_send_signal, object->pidFd, SIGKILL, nullptr, 0) != 0) return w32::failFromErrno();
  return TRUE;
}

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handlerRoutine, BOOL add) {
  if (handlerRoutine == nullptr) return w32::failWith(ERROR_INVALID_PARAMETER);
  w32::ControlHandlers& handlers = w32::controlHandlers();
  std::lock_guard<std::mutex> guard(handlers.mutex);
  if (!add) {
    std::erase(handlers.routines, handlerRoutine);
    return TRUE;
  }
  if (!handlers.started) {
    if (pipe2(handlers.wakePipe, O_CLOEXEC) != 0) return w32::failFromErrno();
    std::thread(w32::dispatchControlEvents).detach();
    struct sigaction action {};
    action.sa_handler = w32::onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    handlers.started = true;
  }
  handlers.routines.push_back(handlerRoutine);
  return TRUE;
}
