#include "platform/posix/files/descriptor_reopen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace w32 {

int reopenDescriptor(int pathFd, const std::string& hostPath, int flags) {
  std::string self = "/proc/self/fd/" + std::to_string(pathFd);
  int fd = open(self.c_str(), flags | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT || access("/proc/self/fd", F_OK) == 0) return fd;
  fd = open(hostPath.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat wanted, got;
  if (fstat(pathFd, &wanted) != 0 || fstat(fd, &got) != 0 || wanted.st_dev != got.st_dev ||
      wanted.st_ino != got.st_ino) {
    close(fd);
    errno = ENOENT;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace w32
