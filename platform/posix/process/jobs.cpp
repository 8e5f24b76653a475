// Job objects that end their processes when the last handle to the job closes.
//
// A job is a watchdog process that holds a descriptor of each assigned process (a pidfd) and
// one end of a socket pair; this process holds the other end, close-on-exec, and only in the
// job's object. The socket's end reaches the watchdog when the last handle closes or when this
// process ends in any way (a kill included), as the system closes a process's handles on
// Windows; the watchdog then ends the job's processes if the job has KILL_ON_JOB_CLOSE.
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/posix/kernel/error_mapping.h"
#include "platform/posix/kernel/kernel_object.h"
#include "platform/posix/process/process_object.h"
#include "platform/posix/process/w32_process.h"

namespace w32 {

namespace {

constexpr char assignMessage = 'A';
constexpr char limitMessage = 'L';
constexpr char readyMessage = 'R';
constexpr int maximumProcesses = 256;

struct JobObject : KernelObject {
  JobObject() : KernelObject(ObjectKind::Job) {}
  ~JobObject() override {
    if (socket >= 0) close(socket);
  }
  int socket = -1;
};

// The watchdog, forked from a process that may have threads: async-signal-safe calls only.
[[noreturn]] void watchJob(int socket) {
  setsid();  // no terminal's signals
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(signalNumber, &ignore, nullptr);
  // Holds nothing of the creator's, so that no pipe or file of it stays open through the job.
  if (socket > 0) syscall(SYS_close_range, 0u, static_cast<unsigned>(socket) - 1, 0);
  syscall(SYS_close_range, static_cast<unsigned>(socket) + 1, UINT_MAX, 0);
  char ready = readyMessage;
  if (send(socket, &ready, 1, MSG_NOSIGNAL) != 1) _exit(0);

  int processes[maximumProcesses];
  int count = 0;
  bool killOnClose = false;
  for (;;) {
    char message[2] = {0, 0};
    iovec part{message, sizeof message};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t got = recvmsg(socket, &header, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (message[0] == limitMessage) killOnClose = message[1] != 0;
    cmsghdr* attached = CMSG_FIRSTHDR(&header);
    if (attached != nullptr && attached->cmsg_level == SOL_SOCKET && attached->cmsg_type == SCM_RIGHTS) {
      int pidFd;
      std::memcpy(&pidFd, CMSG_DATA(attached), sizeof pidFd);
      if (message[0] == assignMessage && count < maximumProcesses) {
        processes[count++] = pidFd;
      } else {
        close(pidFd);
      }
    }
  }
  if (killOnClose) {
    for (int i = 0; i < count; ++i) syscall(SYS_pidfd_send_signal, processes[i], SIGKILL, nullptr, 0);
  }
  _exit(0);
}

bool sendToWatchdog(int socket, char kind, char value, int attachedFd) {
  char message[2] = {kind, value};
  iovec part{message, sizeof message};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  if (attachedFd >= 0) {
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* attached = CMSG_FIRSTHDR(&header);
    attached->cmsg_level = SOL_SOCKET;
    attached->cmsg_type = SCM_RIGHTS;
    attached->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(attached), &attachedFd, sizeof attachedFd);
  }
  ssize_t sent;
  do {
    sent = sendmsg(socket, &header, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(sizeof message) ? true : failFromErrno() != FALSE;
}

std::shared_ptr<JobObject> lookupJob(HANDLE handle) { return lookup<JobObject>(handle, ObjectKind::Job); }

}  // namespace

}  // namespace w32

HANDLE CreateJobObjectW(LPSECURITY_ATTRIBUTES jobAttributes, LPCWSTR name) {
  if (name != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    w32::failFromErrno();
    return nullptr;
  }
  // Forked twice, so that the watchdog is nobody's child here and needs no reaping.
  pid_t middle = fork();
  if (middle == 0) {
    if (fork() == 0) w32::watchJob(pair[1]);
    _exit(0);
  }
  int forkError = errno;
  close(pair[1]);
  if (middle < 0) {
    close(pair[0]);
    w32::failFromErrno(forkError);
    return nullptr;
  }
  while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  // The job exists once the watchdog holds nothing of this process's but its socket.
  char ready = 0;
  ssize_t got;
  do {
    got = recv(pair[0], &ready, 1, 0);
  } while (got < 0 && errno == EINTR);
  if (got != 1 || ready != w32::readyMessage) {
    close(pair[0]);
    w32::failWith(ERROR_NOT_ENOUGH_MEMORY);  // the watchdog could not start
    return nullptr;
  }
  auto job = std::make_shared<w32::JobObject>();
  job->socket = pair[0];
  return w32::registerObject(job, jobAttributes != nullptr && jobAttributes->bInheritHandle);
}

BOOL SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS infoClass, LPVOID info, DWORD infoLength) {
  auto object = w32::lookupJob(job);
  if (!object) return FALSE;
  if (infoClass != JobObjectExtendedLimitInformation) return w32::failWith(ERROR_NOT_SUPPORTED);
  if (info == nullptr || infoLength != sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION)) {
    return w32::failWith(ERROR_BAD_LENGTH);
  }
  DWORD limits = static_cast<const JOBOBJECT_EXTENDED_LIMIT_INFORMATION*>(info)->BasicLimitInformation.LimitFlags;
  if (limits & ~static_cast<DWORD>(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE)) return w32::failWith(ERROR_NOT_SUPPORTED);
  bool killOnClose = (limits & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) != 0;
  return w32::sendToWatchdog(object->socket, w32::limitMessage, killOnClose ? 1 : 0, -1) ? TRUE : FALSE;
}

BOOL AssignProcessToJobObject(HANDLE job, HANDLE process) {
  auto jobObject = w32::lookupJob(job);
  if (!jobObject) return FALSE;
  auto processObject = w32::lookupProcess(process);
  if (!processObject) return FALSE;
  if (processObject->pidFd < 0) return w32::failWith(ERROR_ACCESS_DENIED);
  return w32::sendToWatchdog(jobObject->socket, w32::assignMessage, 0, processObject->pidFd) ? TRUE : FALSE;
}
