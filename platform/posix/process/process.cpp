// Processes, anonymous pipes, standard handles and console control.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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
#include "platform/posix/process/command_line_split.h"
#include "platform/posix/process/process_object.h"
#include "platform/posix/process/w32_process.h"

extern char** environ;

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

struct ThreadObject : KernelObject {
  ThreadObject() : KernelObject(ObjectKind::Thread) {}
};

HANDLE registerDescriptor(int fd, bool canRead, bool canWrite) {
  auto object = std::make_shared<FileObject>();
  object->fd = fd;
  object->canRead = canRead;
  object->canWrite = canWrite;
  object->isPipe = true;
  return registerObject(std::move(object));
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

BOOL CreatePipe(PHANDLE readPipe, PHANDLE writePipe, LPSECURITY_ATTRIBUTES, DWORD) {
  if (readPipe == nullptr || writePipe == nullptr) return w32::failWith(ERROR_INVALID_PARAMETER);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return w32::failFromErrno();
  *readPipe = w32::registerDescriptor(fds[0], true, false);
  *writePipe = w32::registerDescriptor(fds[1], false, true);
  return TRUE;
}

BOOL SetHandleInformation(HANDLE object, DWORD mask, DWORD) {
  if (mask & ~static_cast<DWORD>(HANDLE_FLAG_INHERIT)) return w32::failWith(ERROR_INVALID_PARAMETER);
  // Descriptors are close-on-exec; a child receives only the standard handles it is given.
  return w32::lookupFile(object) ? TRUE : FALSE;
}

HANDLE GetStdHandle(DWORD standardHandle) {
  static std::once_flag once;
  static HANDLE handles[3];
  std::call_once(once, [] {
    for (int fd = 0; fd < 3; ++fd) {
      int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      handles[fd] = copy < 0 ? nullptr : w32::registerDescriptor(copy, fd == 0, fd != 0);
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
                    BOOL, DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                    LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation) {
  if (applicationName == nullptr || startupInfo == nullptr || processInformation == nullptr ||
      environment != nullptr || currentDirectory != nullptr) {
    return w32::failWith(ERROR_INVALID_PARAMETER);
  }
  std::string program;
  if (!w32::programHostPath(applicationName, program)) return FALSE;
  std::vector<std::string> arguments;
  for (const std::wstring& argument : w32::splitCommandLine(commandLine ? commandLine : applicationName)) {
    arguments.push_back(w32::toUtf8(argument));
  }
  if (arguments.empty()) arguments.push_back(program);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (startupInfo->dwFlags & STARTF_USESTDHANDLES) {
    HANDLE standard[3] = {startupInfo->hStdInput, startupInfo->hStdOutput, startupInfo->hStdError};
    for (int target = 0; target < 3; ++target) {
      // A standard handle that is not given is no stream at all in the child.
      int fd = standard[target] == nullptr ? -1 : w32::descriptorOf(standard[target]);
      if (fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, fd, target);
      } else {
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
      }
    }
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (creationFlags & CREATE_NEW_PROCESS_GROUP) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = 0;
  int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    errno = error;
    return w32::failFromErrno();
  }
  auto process = std::make_shared<w32::ProcessObject>();
  process->pid = pid;
  process->pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  processInformation->hProcess = w32::registerObject(process);
  processInformation->hThread = w32::registerObject(std::make_shared<w32::ThreadObject>());
  processInformation->dwProcessId = static_cast<DWORD>(pid);
  processInformation->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  auto object = w32::lookupProcess(process);
  if (!object) return FALSE;
  if (exitCode == nullptr) return w32::failWith(ERROR_INVALID_PARAMETER);
  *exitCode = object->reap(false) ? object->exitCode : STILL_ACTIVE;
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
