// Calls on names: attributes, delete and rename. A delete or rename of a file, or a rename of a
// directory, that a handle holds without FILE_SHARE_DELETE fails with ERROR_SHARING_VIOLATION, decided under the file's
// share gate so that no open slips in between. A read-only file cannot be deleted or replaced
// (ERROR_ACCESS_DENIED), but can be renamed.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/posix/files/durability_record.h"
#include "platform/posix/files/host_paths.h"
#include "platform/posix/files/read_only_attribute.h"
#include "platform/posix/files/share_modes.h"
#include "platform/posix/files/w32_files.h"
#include "platform/posix/kernel/error_mapping.h"

namespace {

class SharingDescriptor {
 public:
  explicit SharingDescriptor(const std::string& hostPath) : fd_(w32::openForSharing(hostPath.c_str())) {}
  ~SharingDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  SharingDescriptor(const SharingDescriptor&) = delete;
  SharingDescriptor& operator=(const SharingDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The entry at a host path, not following a final link.
bool entryInfo(const std::string& hostPath, struct stat& info) { return lstat(hostPath.c_str(), &info) == 0; }

bool sameEntry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The descriptor still names the file found at the path (nobody replaced it meanwhile).
bool stillAt(int fd, const std::string& hostPath) {
  struct stat held, current;
  return fd < 0 || (fstat(fd, &held) == 0 && lstat(hostPath.c_str(), &current) == 0 && sameEntry(held, current));
}

bool syncDirectory(const std::string& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

// Rename that never replaces: renameat2 where the file system has it, else link and unlink,
// which refuses an existing target just as atomically.
int renameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  struct stat info;
  if (lstat(from.c_str(), &info) != 0) return -1;
  if (!S_ISREG(info.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  if (link(from.c_str(), to.c_str()) != 0) return -1;
  return unlink(from.c_str());
}

}  // namespace

DWORD GetFileAttributesW(LPCWSTR fileName) {
  w32::HostPath host;
  if (!w32::resolveHostPath(fileName, host)) return INVALID_FILE_ATTRIBUTES;
  struct stat info;
  if (!entryInfo(host.path, info)) {
    w32::failFromErrno();
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISLNK(info.st_mode)) {
    struct stat target;
    bool toDirectory = stat(host.path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    return FILE_ATTRIBUTE_REPARSE_POINT | (toDirectory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE);
  }
  if (S_ISDIR(info.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  if (host.trailingSeparator) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_FILE_ATTRIBUTES;
  }
  return FILE_ATTRIBUTE_ARCHIVE | (w32::readOnlyByPath(host.path) ? FILE_ATTRIBUTE_READONLY : 0);
}

// Of the attributes only the read-only one means anything to the platform; without it (as with
// FILE_ATTRIBUTE_NORMAL or FILE_ATTRIBUTE_ARCHIVE) it is cleared. Directories keep no attributes.
BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes) {
  constexpr DWORD known = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL;
  if ((attributes & ~known) != 0) return w32::failWith(ERROR_NOT_SUPPORTED);
  w32::HostPath host;
  if (!w32::resolveHostPath(fileName, host)) return FALSE;
  if (host.name.empty()) return w32::failWith(ERROR_ACCESS_DENIED);
  struct stat info;
  if (!entryInfo(host.path, info)) return w32::failFromErrno();
  if (!S_ISREG(info.st_mode)) return w32::failWith(ERROR_NOT_SUPPORTED);
  if (host.trailingSeparator) return w32::failWith(ERROR_INVALID_NAME);
  if (!w32::setReadOnlyByPath(host.path, (attributes & FILE_ATTRIBUTE_READONLY) != 0)) return w32::failFromErrno();
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR fileName) {
  w32::HostPath host;
  if (!w32::resolveHostPath(fileName, host)) return FALSE;
  if (host.name.empty()) return w32::failWith(ERROR_ACCESS_DENIED);
  struct stat info;
  if (!entryInfo(host.path, info)) return w32::failFromErrno();
  if (S_ISDIR(info.st_mode)) return w32::failWith(ERROR_ACCESS_DENIED);
  if (host.trailingSeparator) return w32::failWith(ERROR_INVALID_NAME);
  if (w32::readOnlyByPath(host.path)) return w32::failWith(ERROR_ACCESS_DENIED);
  SharingDescriptor sharing(host.path);
  w32::ShareGate gate(sharing.get());
  if (gate.deleteDenied()) return w32::failWith(ERROR_SHARING_VIOLATION);
  if (!stillAt(sharing.get(), host.path)) return w32::failWith(ERROR_SHARING_VIOLATION);
  if (unlink(host.path.c_str()) != 0) return w32::failFromErrno();
  return TRUE;
}

BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags) {
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return w32::failWith(ERROR_NOT_SUPPORTED);
  w32::HostPath from, to;
  if (!w32::resolveHostPath(existingFileName, from)) return FALSE;
  if (!w32::resolveHostPath(newFileName, to)) return FALSE;
  if (from.name.empty() || to.name.empty()) return w32::failWith(ERROR_ACCESS_DENIED);
  struct stat source;
  if (!entryInfo(from.path, source)) return w32::failFromErrno();
  struct stat target;
  bool targetExists = entryInfo(to.path, target);
  bool sameFile = targetExists && sameEntry(source, target);
  if (sameFile && from.parent == to.parent && to.name == to.givenName) return TRUE;
  if (sameFile) {
    // Only the letters of the name change: give the new entry the letters asked for.
    to.path = to.parent + "/" + to.givenName;
  }
  if (targetExists && !sameFile) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return w32::failWith(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(target.st_mode) || S_ISDIR(source.st_mode)) return w32::failWith(ERROR_ACCESS_DENIED);
    if (w32::readOnlyByPath(to.path)) return w32::failWith(ERROR_ACCESS_DENIED);
  }

  SharingDescriptor sourceSharing(from.path);
  SharingDescriptor targetSharing(targetExists && !sameFile ? to.path : std::string());
  // Two gates are taken in one order everywhere, so that crossing renames cannot deadlock.
  int first = sourceSharing.get(), second = targetSharing.get();
  bool targetFirst = targetExists && !sameFile &&
                     (target.st_dev < source.st_dev || (target.st_dev == source.st_dev && target.st_ino < source.st_ino));
  if (targetFirst) std::swap(first, second);
  w32::ShareGate firstGate(first);
  w32::ShareGate secondGate(second);
  const w32::ShareGate& sourceGate = targetFirst ? secondGate : firstGate;
  const w32::ShareGate& targetGate = targetFirst ? firstGate : secondGate;
  // The source cannot be opened for deletion (32); a target in use is not replaced (5).
  if (sourceGate.deleteDenied()) return w32::failWith(ERROR_SHARING_VIOLATION);
  if (targetGate.deleteDenied()) return w32::failWith(ERROR_ACCESS_DENIED);
  if (!stillAt(sourceSharing.get(), from.path)) return w32::failWith(ERROR_SHARING_VIOLATION);

  int renamed = (flags & MOVEFILE_REPLACE_EXISTING) || sameFile
                    ? rename(from.path.c_str(), to.path.c_str())
                    : renameNoReplace(from.path, to.path);
  if (renamed != 0) {
    if (errno == EEXIST) return w32::failWith(ERROR_ALREADY_EXISTS);
    return w32::failFromErrno();
  }
  w32::recordRename(source, from.path, to.path, (flags & MOVEFILE_WRITE_THROUGH) != 0);
  // Write-through waits for the move itself, the directory entries; the file's own data is on
  // the disk only once its writer has flushed it.
  if (flags & MOVEFILE_WRITE_THROUGH) {
    if (!syncDirectory(to.parent)) return w32::failFromErrno();
    if (from.parent != to.parent && !syncDirectory(from.parent)) return w32::failFromErrno();
  }
  return TRUE;
}
