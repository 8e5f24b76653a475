#include "platform/posix/files/share_modes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/files/descriptor_reopen.h"
#include "platform/posix/files/w32_files.h"

namespace w32 {

namespace {

// Far above any file the program writes, and still a valid lock offset.
constexpr off_t markerBase = static_cast<off_t>(1) << 62;

enum Marker : off_t {
  mayRead = 1,
  mayWrite = 2,
  mayDelete = 3,
  deniesRead = 4,
  deniesWrite = 5,
  deniesDelete = 6,
};

constexpr DWORD readRights = FILE_READ_DATA | FILE_EXECUTE;
constexpr DWORD writeRights = FILE_WRITE_DATA | FILE_APPEND_DATA;

struct flock markerRange(short type, Marker marker) {
  struct flock range = {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = markerBase + marker;
  range.l_len = 1;
  return range;
}

bool heldByOther(int lockFd, Marker marker) {
  struct flock probe = markerRange(F_WRLCK, marker);
  if (fcntl(lockFd, F_OFD_GETLK, &probe) != 0) return false;  // no locks here: nothing to honour
  return probe.l_type != F_UNLCK;
}

void record(int lockFd, Marker marker) {
  struct flock mark = markerRange(F_RDLCK, marker);
  fcntl(lockFd, F_OFD_SETLK, &mark);  // read locks only: nobody holds a conflicting one
}

// Another opener holds the gate for microseconds; a few quick tries cover that, and anything
// longer is a lock that someone keeps.
constexpr int gateTries = 10;
constexpr useconds_t gatePauseMicroseconds = 1000;

bool lockGate(int lockFd) {
  for (int attempt = 0; attempt < gateTries; ++attempt) {
    if (flock(lockFd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    usleep(gatePauseMicroseconds);
  }
  return false;
}

void unlockGate(int lockFd) { flock(lockFd, LOCK_UN); }

}  // namespace

DWORD mapGenericFileRights(DWORD access) {
  DWORD mapped = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (access & GENERIC_READ) mapped |= FILE_GENERIC_READ;
  if (access & GENERIC_WRITE) mapped |= FILE_GENERIC_WRITE;
  if (access & GENERIC_EXECUTE) mapped |= FILE_GENERIC_EXECUTE;
  if (access & GENERIC_ALL) mapped |= FILE_ALL_ACCESS;
  return mapped;
}

bool takesPartInSharing(DWORD access) {
  return (mapGenericFileRights(access) & (readRights | writeRights | DELETE)) != 0;
}

bool claimShareAccess(int lockFd, DWORD access, DWORD shareMode) {
  access = mapGenericFileRights(access);
  bool read = access & readRights;
  bool write = access & writeRights;
  bool remove = access & DELETE;
  bool denyRead = !(shareMode & FILE_SHARE_READ);
  bool denyWrite = !(shareMode & FILE_SHARE_WRITE);
  bool denyDelete = !(shareMode & FILE_SHARE_DELETE);

  if (!lockGate(lockFd)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return false;
  }
  bool conflict = (read && heldByOther(lockFd, deniesRead)) || (write && heldByOther(lockFd, deniesWrite)) ||
                  (remove && heldByOther(lockFd, deniesDelete)) || (denyRead && heldByOther(lockFd, mayRead)) ||
                  (denyWrite && heldByOther(lockFd, mayWrite)) || (denyDelete && heldByOther(lockFd, mayDelete));
  if (!conflict) {
    if (read) record(lockFd, mayRead);
    if (write) record(lockFd, mayWrite);
    if (remove) record(lockFd, mayDelete);
    if (denyRead) record(lockFd, deniesRead);
    if (denyWrite) record(lockFd, deniesWrite);
    if (denyDelete) record(lockFd, deniesDelete);
  }
  unlockGate(lockFd);
  if (conflict) SetLastError(ERROR_SHARING_VIOLATION);
  return !conflict;
}

ShareGate::ShareGate(int lockFd) : lockFd_(lockFd), held_(lockFd >= 0 && lockGate(lockFd)) {}

ShareGate::~ShareGate() {
  if (held_) unlockGate(lockFd_);
}

bool ShareGate::deleteDenied() const { return lockFd_ >= 0 && (!held_ || heldByOther(lockFd_, deniesDelete)); }

int openForSharing(const char* hostPath) {
  int pathFd = open(hostPath, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (pathFd < 0) return -1;
  struct stat info;
  int fd = -1;
  if (fstat(pathFd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
    fd = reopenDescriptor(pathFd, hostPath, S_ISDIR(info.st_mode) ? O_RDONLY | O_DIRECTORY : O_RDONLY);
  }
  close(pathFd);
  return fd;
}

}  // namespace w32
