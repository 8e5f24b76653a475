#include "platform/posix/kernel/object_directory.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <utility>

#include "platform/posix/kernel/error_mapping.h"

namespace w32 {

namespace {

constexpr char directoryVariable[] = "W32_OBJECT_DIR";
constexpr char lockFileName[] = ".lock";
// A privileged caller's objects live where only root can create names: /dev/shm lets any user
// make "w32-objects-0" first, which would then be refused and stop every privileged run.
constexpr char privilegedParent[] = "/run";
constexpr char privilegedName[] = "w32-objects";

bool isPrivateDirectory(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Creates the last component when absent (a missing parent is a configuration error) and opens it.
int openCreated(int parentFd, const char* name, DWORD& error) {
  if (mkdirat(parentFd, name, 0700) != 0 && errno != EEXIST) {
    error = windowsErrorFromErrno(errno);
    return -1;
  }
  int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A link or a file in its place is refused like a directory that others may write.
  if (fd < 0) error = errno == ENOTDIR || errno == ELOOP ? ERROR_ACCESS_DENIED : windowsErrorFromErrno(errno);
  return fd;
}

int openDefault(DWORD& error) {
  if (geteuid() != 0) {
    return openCreated(AT_FDCWD, ("/dev/shm/w32-objects-" + std::to_string(geteuid())).c_str(), error);
  }
  int parent = ::open(privilegedParent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    error = windowsErrorFromErrno(errno);
    return -1;
  }
  int fd = -1;
  if (isPrivateDirectory(parent)) {
    fd = openCreated(parent, privilegedName, error);
  } else {
    error = ERROR_ACCESS_DENIED;  // others could create or swap the name in this parent
  }
  ::close(parent);
  return fd;
}

}  // namespace

ObjectDirectory ObjectDirectory::open() {
  DWORD error = ERROR_SUCCESS;
  const char* configured = std::getenv(directoryVariable);
  int fd = configured != nullptr && configured[0] != '\0' ? openCreated(AT_FDCWD, configured, error) : openDefault(error);
  if (fd < 0) return ObjectDirectory(-1, error);
  if (!isPrivateDirectory(fd)) {
    ::close(fd);
    return ObjectDirectory(-1, ERROR_ACCESS_DENIED);
  }
  return ObjectDirectory(fd, ERROR_SUCCESS);
}

ObjectDirectory::ObjectDirectory(ObjectDirectory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}

ObjectDirectory& ObjectDirectory::operator=(ObjectDirectory&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
  }
  return *this;
}

ObjectDirectory::~ObjectDirectory() {
  if (fd_ >= 0) ::close(fd_);
}

ObjectDirectoryLock::ObjectDirectoryLock(const ObjectDirectory& directory) {
  // A fresh open file description per lock, so that threads of one process exclude each other too.
  int fd = openat(directory.fd(), lockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error_ = windowsErrorFromErrno(errno);
    return;
  }
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      error_ = windowsErrorFromErrno(errno);
      ::close(fd);
      return;
    }
  }
  fd_ = fd;
}

ObjectDirectoryLock::~ObjectDirectoryLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the description releases the lock
}

}  // namespace w32
