// A directory's owner and DACL as the file system reports them, for the protection verdict.
#pragma once

#include <string>

#include "platform/win32.h"
#include "src/base/unique_owner.h"

namespace quorvane {

struct DirectoryDescriptor {
  UniqueLocalMemory descriptor;  // owner and dacl point into it
  PSID owner = nullptr;
  PACL dacl = nullptr;
};

// Reads the owner and the DACL of the directory at path (full-path form). Raises Failure
// (5, the error) when they cannot be read.
DirectoryDescriptor readDirectoryDescriptor(const std::wstring& path);

}  // namespace quorvane
