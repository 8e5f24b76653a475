// Reading a directory's descriptor is a unit of its own, apart from the verdict on it.
#include "src/cache/directory_descriptor.h"

#include "src/base/failure.h"

namespace quorvane {

DirectoryDescriptor readDirectoryDescriptor(const std::wstring& path) {
  DirectoryDescriptor read;
  DWORD result = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                       OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &read.owner, nullptr,
                                       &read.dacl, nullptr, read.descriptor.put());
  if (result != ERROR_SUCCESS) raiseSystemError(FailureCategory::Local, result);
  return read;
}

}  // namespace quorvane
