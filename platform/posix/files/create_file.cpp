// CreateFileW: access, share mode, disposition and the descriptor of a new file on host files,
// links opened themselves with FILE_FLAG_OPEN_REPARSE_POINT.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/files/descriptor_reopen.h"
#include "platform/posix/files/file_object.h"
#include "platform/posix/files/host_paths.h"
#include "platform/posix/files/read_only_attribute.h"
#include "platform/posix/files/share_modes.h"
#include "platform/posix/files/w32_files.h"
#include "platform/posix/kernel/error_mapping.h"
#include "platform/posix/security/posix_security.h"

namespace w32 {

FileObject::~FileObject() {
  if (lockFd >= 0 && lockFd != fd) close(lockFd);
  if (fd >= 0) close(fd);
}

std::shared_ptr<FileObject> lookupFile(HANDLE handle) { return lookup<FileObject>(handle, ObjectKind::File); }

namespace {

constexpr DWORD readRights = FILE_READ_DATA | FILE_EXECUTE;
constexpr DWORD writeRights = FILE_WRITE_DATA | FILE_APPEND_DATA;
constexpr DWORD unsupportedFlags = FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OVERLAPPED;
// An existing file or link can be raced away between our steps; a few tries settle it.
constexpr int openTries = 8;

struct Request {
  DWORD access;  // generic rights mapped
  DWORD shareMode;
  DWORD disposition;
  DWORD flags;
  const void* descriptor;  // for a file that this call creates; an existing file keeps its own
};

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

int dataOpenFlags(const Request& request, bool truncating) {
  bool read = request.access & readRights;
  bool write = (request.access & writeRights) || truncating;
  int flags = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  if (request.flags & FILE_FLAG_WRITE_THROUGH) flags |= O_DSYNC;
  return flags;
}

HANDLE failHandle(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

HANDLE failHandleFromErrno() { return failHandle(windowsErrorFromErrno(errno)); }

// Completes the handle of a regular file whose data descriptor is open: share check, then
// truncation, which must not happen to a file that another handle keeps from us.
HANDLE finishRegular(std::shared_ptr<FileObject> object, const std::string& hostPath, const Request& request,
                     bool existed) {
  if ((fcntl(object->fd, F_GETFL) & O_ACCMODE) != O_WRONLY) {
    object->lockFd = object->fd;
  } else {
    object->lockFd = reopenDescriptor(object->fd, hostPath, O_RDONLY);  // -1 when unreadable: no part in sharing
  }
  if (object->lockFd >= 0 && takesPartInSharing(request.access) &&
      !claimShareAccess(object->lockFd, request.access, request.shareMode)) {
    return INVALID_HANDLE_VALUE;
  }
  bool truncating = existed && (request.disposition == CREATE_ALWAYS || request.disposition == TRUNCATE_EXISTING);
  if (truncating && ftruncate(object->fd, 0) != 0) return failHandleFromErrno();
  HANDLE handle = registerObject(std::move(object));
  bool reportExisting = existed && (request.disposition == OPEN_ALWAYS || request.disposition == CREATE_ALWAYS);
  SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE openLinkItself(Descriptor& pathFd, const HostPath& host, const Request& request) {
  if (request.disposition == CREATE_ALWAYS || request.disposition == TRUNCATE_EXISTING) {
    return failHandle(ERROR_ACCESS_DENIED);
  }
  auto object = std::make_shared<FileObject>();
  struct stat target;
  object->linkToDirectory = stat(host.path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
  object->isLink = true;
  object->fd = pathFd.release();
  HANDLE handle = registerObject(std::move(object));
  SetLastError(request.disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

// A directory opens only with FILE_FLAG_BACKUP_SEMANTICS, and only as it is: its handle reads and
// writes no data, but takes part in sharing as a file's does, so that a handle without
// FILE_SHARE_DELETE keeps the directory from being renamed or removed.
HANDLE openDirectory(Descriptor& pathFd, const HostPath& host, const Request& request) {
  if (!(request.flags & FILE_FLAG_BACKUP_SEMANTICS)) return failHandle(ERROR_ACCESS_DENIED);
  if (request.disposition != OPEN_EXISTING && request.disposition != OPEN_ALWAYS) return failHandle(ERROR_ACCESS_DENIED);
  auto object = std::make_shared<FileObject>();
  object->fd = reopenDescriptor(pathFd.get(), host.path, O_RDONLY | O_DIRECTORY);
  if (object->fd < 0) return failHandleFromErrno();
  object->lockFd = object->fd;
  if (takesPartInSharing(request.access) && !claimShareAccess(object->lockFd, request.access, request.shareMode)) {
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = registerObject(std::move(object));
  SetLastError(request.disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

// The entry exists; pathFd is its O_PATH descriptor (the link itself when it is one).
HANDLE openExisting(Descriptor& pathFd, const HostPath& host, const Request& request) {
  if (request.disposition == CREATE_NEW) return failHandle(ERROR_FILE_EXISTS);
  struct stat info;
  if (fstat(pathFd.get(), &info) != 0) return failHandleFromErrno();
  if (S_ISLNK(info.st_mode)) {
    if (request.flags & FILE_FLAG_OPEN_REPARSE_POINT) return openLinkItself(pathFd, host, request);
    pathFd.reset(open(host.path.c_str(), O_PATH | O_CLOEXEC));
    if (pathFd.get() < 0) return failHandleFromErrno();
    if (fstat(pathFd.get(), &info) != 0) return failHandleFromErrno();
  }
  if (S_ISDIR(info.st_mode)) return openDirectory(pathFd, host, request);
  if (!S_ISREG(info.st_mode)) return failHandle(ERROR_ACCESS_DENIED);
  if (host.trailingSeparator) return failHandle(ERROR_INVALID_NAME);

  bool truncating = request.disposition == CREATE_ALWAYS || request.disposition == TRUNCATE_EXISTING;
  // A read-only file can be opened for reading, never for writing or emptying.
  if (((request.access & writeRights) || truncating) && readOnlyByDescriptor(pathFd.get())) {
    return failHandle(ERROR_ACCESS_DENIED);
  }
  auto object = std::make_shared<FileObject>();
  object->canRead = request.access & readRights;
  object->canWrite = request.access & writeRights;
  object->fd = reopenDescriptor(pathFd.get(), host.path, dataOpenFlags(request, truncating));
  if (object->fd < 0) {
    if (errno != EACCES || object->canRead || object->canWrite || truncating) return failHandleFromErrno();
    object->fd = pathFd.release();  // attributes only, on a file this user cannot read
    HANDLE handle = registerObject(std::move(object));
    SetLastError(request.disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
  }
  return finishRegular(std::move(object), host.path, request, true);
}

// The descriptor's owner is checked before anything exists, as for a directory.
DWORD checkNewFileDescriptor(const Request& request, DescriptorParts& parts) {
  if (request.descriptor == nullptr) return 0;
  if (!readDescriptor(request.descriptor, parts)) return ERROR_INVALID_SECURITY_DESCR;
  return checkOwnerAllowed(parts);
}

// Creates the file; `raced` when a file of that name appeared meanwhile. A file created with a
// descriptor is open to its owner alone until the descriptor's access is in place, whatever the
// directory's default ACL hands down (mode 0600 masks every entry it gives to others).
HANDLE createNew(const HostPath& host, const Request& request, bool& raced) {
  raced = false;
  if (host.trailingSeparator) return failHandle(ERROR_INVALID_NAME);
  DescriptorParts parts;
  if (DWORD error = checkNewFileDescriptor(request, parts)) return failHandle(error);
  int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (request.flags & FILE_FLAG_WRITE_THROUGH) flags |= O_DSYNC;
  int fd = open(host.path.c_str(), flags, request.descriptor != nullptr ? 0600 : 0666);
  if (fd < 0) {
    if (errno == EEXIST) {
      raced = true;
      return INVALID_HANDLE_VALUE;
    }
    return failHandleFromErrno();
  }
  auto object = std::make_shared<FileObject>();
  object->fd = fd;
  if (request.descriptor != nullptr) {
    if (DWORD error = applyToNewEntry(fd, parts)) {
      unlink(host.path.c_str());  // ours: O_EXCL made it, and nobody else could open it yet
      return failHandle(error);
    }
  }
  object->canRead = request.access & readRights;
  object->canWrite = request.access & writeRights;
  return finishRegular(std::move(object), host.path, request, false);
}

bool validRequest(const Request& request) {
  return request.disposition >= CREATE_NEW && request.disposition <= TRUNCATE_EXISTING &&
         !(request.disposition == TRUNCATE_EXISTING && !(request.access & FILE_WRITE_DATA));
}

}  // namespace

}  // namespace w32

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
  using namespace w32;
  const void* descriptor = securityAttributes != nullptr ? securityAttributes->lpSecurityDescriptor : nullptr;
  Request request{mapGenericFileRights(desiredAccess), shareMode, creationDisposition, flagsAndAttributes, descriptor};
  if (!validRequest(request)) return failHandle(ERROR_INVALID_PARAMETER);
  if (request.flags & unsupportedFlags) return failHandle(ERROR_NOT_SUPPORTED);
  HostPath host;
  if (!resolveHostPath(fileName, host)) return INVALID_HANDLE_VALUE;
  if (host.name.empty()) return failHandle(ERROR_ACCESS_DENIED);  // the drive root itself

  for (int attempt = 0; attempt < openTries; ++attempt) {
    Descriptor pathFd(open(host.path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (pathFd.get() >= 0) return openExisting(pathFd, host, request);
    if (errno != ENOENT) return failHandleFromErrno();
    if (request.disposition == OPEN_EXISTING || request.disposition == TRUNCATE_EXISTING) {
      return failHandle(ERROR_FILE_NOT_FOUND);
    }
    bool raced = false;
    HANDLE handle = createNew(host, request, raced);
    if (!raced) return handle;
    if (request.disposition == CREATE_NEW) return failHandle(ERROR_FILE_EXISTS);
  }
  return failHandle(ERROR_SHARING_VIOLATION);
}
