// The kernel object behind a file handle of CreateFileW.
#pragma once

#include <memory>

#include "platform/posix/kernel/kernel_object.h"
#include "platform/posix/kernel/w32_base.h"

namespace w32 {

class FileObject : public KernelObject {
 public:
  FileObject() : KernelObject(ObjectKind::File) {}
  ~FileObject() override;

  int fd = -1;      // data descriptor; an O_PATH descriptor for a link opened itself
  int lockFd = -1;  // holds this handle's share-mode markers; fd itself or a descriptor of its own
  bool canRead = false;
  bool canWrite = false;
  bool isLink = false;           // a symbolic link opened with FILE_FLAG_OPEN_REPARSE_POINT
  bool linkToDirectory = false;  // what the link points at, for its attributes
  bool isPipe = false;           // an anonymous pipe end: a read returns what has arrived
};

// The file object behind a handle, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<FileObject> lookupFile(HANDLE handle);

}  // namespace w32
