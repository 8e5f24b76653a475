#include "platform/posix/files/read_only_attribute.h"

#include <sys/xattr.h>

#include <cerrno>

namespace w32 {

namespace {

constexpr char attributeName[] = "user.w32.readonly";

}  // namespace

bool readOnlyByDescriptor(int fd) {
  // Through /proc/self/fd, which names the file itself and works for an O_PATH descriptor.
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  return getxattr(self.c_str(), attributeName, nullptr, 0) >= 0;
}

bool readOnlyByPath(const std::string& hostPath) {
  return lgetxattr(hostPath.c_str(), attributeName, nullptr, 0) >= 0;
}

bool setReadOnlyByPath(const std::string& hostPath, bool readOnly) {
  if (readOnly) return lsetxattr(hostPath.c_str(), attributeName, "1", 1, 0) == 0;
  return lremovexattr(hostPath.c_str(), attributeName) == 0 || errno == ENODATA;
}

}  // namespace w32
