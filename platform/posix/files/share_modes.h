// Share modes between handles, in this process and across processes.
//
// Each handle that takes part records what it may do (read, write, delete) and what it does not
// share, as open-file-description read locks on marker bytes far beyond any real data. Locks of
// one description never conflict with themselves, so a test lock on a marker sees exactly the
// other handles. The check and the recording run under an exclusive flock() gate on the same
// file, so that two openers cannot both pass. flock() and fcntl() locks are independent on Linux.
//
// Anyone who can open the file for reading can take these locks too, so nothing here ever waits
// for one: a gate that stays taken for more than a moment counts as a conflict (32), as an open
// that Windows refuses at once. What keeps other users out is the file's own access.
#pragma once

#include "platform/posix/kernel/w32_base.h"

namespace w32 {

// Maps the generic rights to the file rights they stand for.
DWORD mapGenericFileRights(DWORD access);

// Whether an open with this access takes part in sharing at all: an open for attributes only
// neither is checked nor keeps anyone out, as on Windows.
bool takesPartInSharing(DWORD access);

// Checks the open against the other handles of the file and records its markers on lockFd.
// False with ERROR_SHARING_VIOLATION on a conflict.
bool claimShareAccess(int lockFd, DWORD access, DWORD shareMode);

// Holds the gate of a file while a delete or rename is decided and carried out, so that no open
// slips in between. A gate that cannot be taken denies the delete.
class ShareGate {
 public:
  explicit ShareGate(int lockFd);
  ~ShareGate();
  ShareGate(const ShareGate&) = delete;
  ShareGate& operator=(const ShareGate&) = delete;

  // Another handle is open without FILE_SHARE_DELETE, or the gate could not be taken.
  bool deleteDenied() const;

 private:
  int lockFd_;
  bool held_;
};

// A read-only descriptor of the regular file or directory at hostPath (not following a final
// link) for the gate and the markers; -1 for any other entry or one that cannot be read.
int openForSharing(const char* hostPath);

}  // namespace w32
