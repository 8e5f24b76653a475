// The directory that holds the platform's named objects, shared by every process that uses it.
//
// $W32_OBJECT_DIR names it (tests give each scenario its own). By default it is /run/w32-objects
// for root, in a parent that only root may write, so that no other user can create it first,
// and /dev/shm/w32-objects-<euid> for anyone else. It must be a real directory owned by the
// effective user and writable by nobody else, so that no other user can plant or swap an object
// under a name.
#pragma once

#include <string>

#include "platform/posix/kernel/w32_base.h"

namespace w32 {

// An open, checked object directory. Move-only.
class ObjectDirectory {
 public:
  // Opens (creating it when absent) and checks the directory. On failure valid() is false and
  // error() holds the Windows error code.
  static ObjectDirectory open();

  ObjectDirectory(ObjectDirectory&& other) noexcept;
  ObjectDirectory& operator=(ObjectDirectory&& other) noexcept;
  ObjectDirectory(const ObjectDirectory&) = delete;
  ObjectDirectory& operator=(const ObjectDirectory&) = delete;
  ~ObjectDirectory();

  bool valid() const { return fd_ >= 0; }
  DWORD error() const { return error_; }
  int fd() const { return fd_; }

 private:
  ObjectDirectory(int fd, DWORD error) : fd_(fd), error_(error) {}
  int fd_;
  DWORD error_;
};

// Holds the directory's lock file exclusively: creating, opening, closing and deleting named
// objects are serialised across threads and processes, so that a name is never unlinked while
// another opener is taking it. Released when the scope ends (or the process dies).
class ObjectDirectoryLock {
 public:
  explicit ObjectDirectoryLock(const ObjectDirectory& directory);
  ~ObjectDirectoryLock();
  ObjectDirectoryLock(const ObjectDirectoryLock&) = delete;
  ObjectDirectoryLock& operator=(const ObjectDirectoryLock&) = delete;

  bool held() const { return fd_ >= 0; }
  DWORD error() const { return error_; }

 private:
  int fd_ = -1;
  DWORD error_ = ERROR_SUCCESS;
};

}  // namespace w32
