#include "platform/posix/kernel/object_directory.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/posix/kernel/error_mapping.h"

namespace w32 {

namespace {

constexpr char directoryVariable[] = "W32_OBJECT_DIR";
constexpr char lockFileName[] = ".lock";

std::string directoryPath() {
  const char* configured = std::getenv(directoryVariable);
  if (configured != nullptr && configured[0] != '\0') return configured;
  return "/dev/shm/w32-objects-" + std::to_string(geteuid());
}

bool isPrivateDirectory(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

ObjectDirectory ObjectDirectory::open() {
  const std::string path = directoryPath();
  // Only the last component is created: a missing parent is a configuration error.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return ObjectDirectory(-1, windowsErrorFromErrno(errno));
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A link or a file in its place is refused like a directory that others may write.
  if (fd < 0) return ObjectDirectory(-1, errno == ENOTDIR || errno == ELOOP ? ERROR_ACCESS_DENIED : windowsErrorFromErrno(errno));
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
