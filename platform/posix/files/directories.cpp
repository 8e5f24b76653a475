// CreateDirectoryW with a security descriptor, and RemoveDirectoryW.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/files/host_paths.h"
#include "platform/posix/files/share_modes.h"
#include "platform/posix/kernel/error_mapping.h"
#include "platform/posix/security/posix_security.h"

namespace {

// Decided under the directory's share gate, so that no open slips in between.
BOOL removeUnlessHeld(const std::string& hostPath, int sharing) {
  w32::ShareGate gate(sharing);
  if (gate.deleteDenied()) return w32::failWith(ERROR_SHARING_VIOLATION);
  return rmdir(hostPath.c_str()) == 0 ? TRUE : w32::failFromErrno();
}

}  // namespace

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes) {
  w32::HostPath host;
  if (!w32::resolveHostPath(pathName, host)) return FALSE;
  if (host.name.empty()) return w32::failWith(ERROR_ALREADY_EXISTS);
  const void* descriptor = securityAttributes != nullptr ? securityAttributes->lpSecurityDescriptor : nullptr;
  w32::DescriptorParts parts;
  if (descriptor != nullptr) {
    if (!w32::readDescriptor(descriptor, parts)) return w32::failWith(ERROR_INVALID_SECURITY_DESCR);
    if (DWORD error = w32::checkOwnerAllowed(parts)) return w32::failWith(error);
  }
  // Nobody but the owner may enter until the descriptor's access is in place.
  if (mkdir(host.path.c_str(), descriptor != nullptr ? 0700 : 0777) != 0) {
    return w32::failWith(errno == ENOENT ? ERROR_PATH_NOT_FOUND : w32::windowsErrorFromErrno(errno));
  }
  if (descriptor == nullptr) return TRUE;
  int fd = open(host.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return w32::failFromErrno();
  // Someone who may write into the parent could have put a directory of their own in place of
  // ours; that one is neither given the descriptor nor removed.
  struct stat info;
  if (fstat(fd, &info) != 0 || info.st_uid != geteuid()) {
    close(fd);
    return w32::failWith(ERROR_ACCESS_DENIED);
  }
  DWORD error = w32::applyToNewEntry(fd, parts);
  close(fd);
  if (error != 0) {
    rmdir(host.path.c_str());
    return w32::failWith(error);
  }
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR pathName) {
  w32::HostPath host;
  if (!w32::resolveHostPath(pathName, host)) return FALSE;
  if (host.name.empty()) return w32::failWith(ERROR_ACCESS_DENIED);
  struct stat info;
  if (lstat(host.path.c_str(), &info) != 0) return w32::failFromErrno();
  if (S_ISLNK(info.st_mode)) {
    // A link to a directory is removed itself, as a junction is; its target stays.
    struct stat target;
    if (stat(host.path.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return w32::failWith(ERROR_DIRECTORY);
    return unlink(host.path.c_str()) == 0 ? TRUE : w32::failFromErrno();
  }
  if (!S_ISDIR(info.st_mode)) return w32::failWith(ERROR_DIRECTORY);
  int sharing = w32::openForSharing(host.path.c_str());
  BOOL removed = removeUnlessHeld(host.path, sharing);
  if (sharing >= 0) close(sharing);
  return removed;
}
