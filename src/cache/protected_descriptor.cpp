// Directories and files get the same explicit descriptor, so that a file is closed to other
// users even in a directory whose own access lets them read.
#include "src/cache/protected_descriptor.h"

#include "src/base/failure.h"
#include "src/base/no_destructor.h"
#include "src/base/unique_owner.h"

namespace quorvane {

namespace {

UniqueLocalMemory makeProtectedDescriptor() {
  UniqueLocalMemory descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(protectedSddl, SDDL_REVISION_1, descriptor.put(),
                                                            nullptr)) {
    raiseLastError(FailureCategory::Local);
  }
  return descriptor;
}

// Every open of a cache file passes it: made on first use, never freed.
const UniqueLocalMemory& protectedDescriptor() {
  static NoDestructor<UniqueLocalMemory> descriptor(makeProtectedDescriptor());
  return *descriptor;
}

}  // namespace

SECURITY_ATTRIBUTES protectedAttributes() {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = protectedDescriptor().get();
  attributes.bInheritHandle = FALSE;
  return attributes;
}

}  // namespace quorvane
