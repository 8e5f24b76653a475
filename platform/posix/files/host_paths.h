// Drive C: and the translation of Windows paths into the host's paths.
#pragma once

#include <string>
#include <string_view>

#include "platform/posix/kernel/w32_base.h"

namespace w32 {

// The host directory presented as C: (W32_DRIVE_C); empty when the drive does not exist.
std::string driveRoot();

// The full-path form of a path by the Windows rules; empty for an empty path.
std::wstring fullPathForm(std::wstring_view path);

// Where a Windows path lands on the host. Every directory above the object exists and is named
// with its real letters; the object's own name is its real name when it exists, else the name
// as given.
struct HostPath {
  std::string path;      // the object's host path
  std::string parent;    // the host directory that holds it (the root for the root itself)
  std::string name;      // its name in that directory; empty for the drive root
  std::string givenName; // the name with the letters the Windows path gave
  bool trailingSeparator = false;  // the Windows path ended in a backslash
};

// False with the last error set: 3 when the drive or a directory above the object is missing,
// 123 for a name Windows does not allow, 53 for a network path, 87 for a null path.
bool resolveHostPath(LPCWSTR windowsPath, HostPath& result);

}  // namespace w32
