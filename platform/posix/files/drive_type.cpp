// GetDriveTypeW: drive C: is a fixed disk unless W32_DRIVE_C_TYPE says otherwise; no other
// letter has a root directory.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "platform/posix/files/host_paths.h"
#include "platform/posix/files/w32_files.h"
#include "platform/posix/kernel/wide_text.h"

namespace {

struct NamedType {
  const char* name;
  UINT type;
};

constexpr NamedType driveTypes[] = {
    {"fixed", DRIVE_FIXED},     {"removable", DRIVE_REMOVABLE}, {"remote", DRIVE_REMOTE},
    {"cdrom", DRIVE_CDROM},     {"ramdisk", DRIVE_RAMDISK},     {"unknown", DRIVE_UNKNOWN},
};

UINT configuredType() {
  const char* value = std::getenv("W32_DRIVE_C_TYPE");
  if (value == nullptr || *value == '\0') return DRIVE_FIXED;
  for (const NamedType& entry : driveTypes) {
    if (std::strcmp(entry.name, value) == 0) return entry.type;
  }
  return DRIVE_UNKNOWN;
}

bool namesDriveC(LPCWSTR root) {
  if (root == nullptr) return true;  // the current directory's drive, which is always C:
  if (w32::foldAscii(root[0]) != L'c' || root[1] != L':') return false;
  return root[2] == L'\0' || (root[2] == L'\\' && root[3] == L'\0') || (root[2] == L'/' && root[3] == L'\0');
}

}  // namespace

UINT GetDriveTypeW(LPCWSTR rootPathName) {
  if (!namesDriveC(rootPathName)) return DRIVE_NO_ROOT_DIR;
  std::string root = w32::driveRoot();
  struct stat info;
  if (root.empty() || stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return DRIVE_NO_ROOT_DIR;
  return configuredType();
}
