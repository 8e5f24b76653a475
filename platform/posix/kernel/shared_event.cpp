#include "platform/posix/kernel/shared_event.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

#include "platform/posix/kernel/error_mapping.h"
#include "platform/posix/kernel/object_directory.h"
#include "platform/posix/kernel/w32_sync.h"
#include "platform/posix/kernel/wide_text.h"

namespace w32 {

// The layout that every process maps. `signaled` is the futex word: 0 or 1.
struct SharedEventState {
  alignas(4) std::uint32_t signaled;
  std::uint32_t manualReset;
  alignas(4) std::uint32_t kept;
  alignas(4) std::uint32_t magic;  // written last: a file without it was never finished
};

namespace {

constexpr std::uint32_t stateMagic = 0x51564531;  // "QVE1"
constexpr std::size_t maxNameLength = MAX_PATH;
constexpr std::size_t maxFileNameLength = 255;
constexpr std::wstring_view localPrefix = L"Local\\";
constexpr std::wstring_view globalPrefix = L"Global\\";

std::atomic_ref<std::uint32_t> word(std::uint32_t& value) { return std::atomic_ref<std::uint32_t>(value); }

long futex(std::uint32_t* address, int operation, std::uint32_t value, const timespec* timeout) {
  // Not FUTEX_PRIVATE_FLAG: waiters and wakers may be in different processes.
  return syscall(SYS_futex, address, operation, value, timeout, nullptr, 0);
}

timespec monotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

std::int64_t millisecondsSince(const timespec& start) {
  timespec now = monotonicNow();
  return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

// Tries to take the event: a manual-reset event stays signalled, an automatic one is consumed.
bool tryAcquire(SharedEventState& state) {
  if (state.manualReset != 0) return word(state.signaled).load() == 1;
  std::uint32_t expected = 1;
  return word(state.signaled).compare_exchange_strong(expected, 0);
}

void initialise(SharedEventState& state, bool manualReset, bool initialState) {
  state.manualReset = manualReset ? 1 : 0;
  word(state.kept).store(0);
  word(state.signaled).store(initialState ? 1 : 0);
  word(state.magic).store(stateMagic);
}

SharedEventState* mapState(int fd) {
  int flags = fd < 0 ? MAP_SHARED | MAP_ANONYMOUS : MAP_SHARED;
  void* address = mmap(nullptr, sizeof(SharedEventState), PROT_READ | PROT_WRITE, flags, fd, 0);
  return address == MAP_FAILED ? nullptr : static_cast<SharedEventState*>(address);
}

// An event file of ours: a plain file of the effective user with exactly one name and the size
// of the state. Anything else under the name is not used.
bool isEventFile(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  return S_ISREG(info.st_mode) && info.st_uid == geteuid() && info.st_nlink == 1 &&
         static_cast<std::size_t>(info.st_size) == sizeof(SharedEventState);
}

bool sameFile(int fd, int directoryFd, const std::string& fileName) {
  struct stat mine {}, named {};
  if (fstat(fd, &mine) != 0 || fstatat(directoryFd, fileName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

void appendHex(std::string& out, std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  for (unsigned char byte : bytes) {
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0xF]);
  }
}

// Takes a shared lock on a fresh description of an event file: the handle's mark of presence.
bool markPresent(int fd) {
  while (flock(fd, LOCK_SH) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

DWORD eventFileName(const WCHAR* name, std::string& fileName) {
  std::wstring_view full(name);
  if (full.size() > maxNameLength) return ERROR_FILENAME_EXCED_RANGE;
  std::wstring_view rest = full;
  fileName = "ev-l-";
  if (rest.starts_with(globalPrefix)) {
    rest.remove_prefix(globalPrefix.size());
    fileName = "ev-g-";
  } else if (rest.starts_with(localPrefix)) {
    rest.remove_prefix(localPrefix.size());
  }
  if (rest.empty()) return ERROR_INVALID_NAME;
  // No object directories below the namespace: a further backslash names a path that is not there.
  if (rest.find(L'\\') != std::wstring_view::npos) return ERROR_PATH_NOT_FOUND;
  appendHex(fileName, toUtf8(rest));
  if (fileName.size() > maxFileNameLength) return ERROR_FILENAME_EXCED_RANGE;
  return ERROR_SUCCESS;
}

SharedEvent::SharedEvent(SharedEventState* state, int fd, std::string fileName)
    : state_(state), fd_(fd), fileName_(std::move(fileName)) {}

std::shared_ptr<SharedEvent> SharedEvent::createPrivate(bool manualReset, bool initialState, DWORD& error) {
  SharedEventState* state = mapState(-1);
  if (state == nullptr) {
    error = windowsErrorFromErrno(errno);
    return nullptr;
  }
  initialise(*state, manualReset, initialState);
  return std::shared_ptr<SharedEvent>(new SharedEvent(state, -1, std::string()));
}

std::shared_ptr<SharedEvent> SharedEvent::openNamed(const std::string& fileName, bool createIfAbsent,
                                                    bool manualReset, bool initialState, Disposition& disposition,
                                                    DWORD& error) {
  ObjectDirectory directory = ObjectDirectory::open();
  if (!directory.valid()) {
    error = directory.error();
    return nullptr;
  }
  ObjectDirectoryLock lock(directory);
  if (!lock.held()) {
    error = lock.error();
    return nullptr;
  }
  disposition = Disposition::Existing;
  int fd = openat(directory.fd(), fileName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && createIfAbsent) {
    fd = openat(directory.fd(), fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 && ftruncate(fd, sizeof(SharedEventState)) != 0) {
      error = windowsErrorFromErrno(errno);
      unlinkat(directory.fd(), fileName.c_str(), 0);
      ::close(fd);
      return nullptr;
    }
    disposition = Disposition::Created;
  }
  if (fd < 0) {
    error = windowsErrorFromErrno(errno);
    return nullptr;
  }
  SharedEventState* state = isEventFile(fd) ? mapState(fd) : nullptr;
  if (state == nullptr || !markPresent(fd)) {
    error = state == nullptr ? ERROR_ACCESS_DENIED : windowsErrorFromErrno(errno);
    if (state != nullptr) munmap(state, sizeof(SharedEventState));
    ::close(fd);
    return nullptr;
  }
  // A creator that died before finishing left a file without the magic; under the lock nobody
  // can hold a usable handle to it, so it is started afresh.
  if (disposition == Disposition::Existing && word(state->magic).load() != stateMagic) {
    if (!createIfAbsent) {
      munmap(state, sizeof(SharedEventState));
      ::close(fd);
      error = ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
    disposition = Disposition::Created;
  }
  if (disposition == Disposition::Created) initialise(*state, manualReset, initialState);
  return std::shared_ptr<SharedEvent>(new SharedEvent(state, fd, fileName));
}

DWORD SharedEvent::deleteName(const std::string& fileName) {
  ObjectDirectory directory = ObjectDirectory::open();
  if (!directory.valid()) return directory.error();
  ObjectDirectoryLock lock(directory);
  if (!lock.held()) return lock.error();
  if (unlinkat(directory.fd(), fileName.c_str(), 0) != 0) return windowsErrorFromErrno(errno);
  return ERROR_SUCCESS;
}

SharedEvent::~SharedEvent() {
  if (fd_ >= 0) {
    ObjectDirectory directory = ObjectDirectory::open();
    if (directory.valid()) {
      ObjectDirectoryLock lock(directory);
      // Converting to an exclusive lock succeeds only when no other handle anywhere holds one.
      if (lock.held() && word(state_->kept).load() == 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0 &&
          sameFile(fd_, directory.fd(), fileName_)) {
        unlinkat(directory.fd(), fileName_.c_str(), 0);
      }
      ::close(fd_);  // still under the lock: a concurrent opener sees either the name or none
    } else {
      ::close(fd_);
    }
  }
  munmap(state_, sizeof(SharedEventState));
}

void SharedEvent::set() {
  word(state_->signaled).store(1);
  futex(&state_->signaled, FUTEX_WAKE, INT_MAX, nullptr);
}

void SharedEvent::reset() { word(state_->signaled).store(0); }

DWORD SharedEvent::wait(DWORD milliseconds) {
  const timespec start = monotonicNow();
  for (;;) {
    if (tryAcquire(*state_)) return WAIT_OBJECT_0;
    timespec* timeout = nullptr;
    timespec remaining{};
    if (milliseconds != INFINITE) {
      std::int64_t left = static_cast<std::int64_t>(milliseconds) - millisecondsSince(start);
      if (left <= 0) return WAIT_TIMEOUT;
      remaining.tv_sec = left / 1000;
      remaining.tv_nsec = (left % 1000) * 1000000;
      timeout = &remaining;
    }
    // Sleeps only while the word is still 0; a set in between makes it return at once.
    futex(&state_->signaled, FUTEX_WAIT, 0, timeout);
  }
}

void SharedEvent::keepName() { word(state_->kept).store(1); }

}  // namespace w32
