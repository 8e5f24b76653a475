// FILE_ATTRIBUTE_READONLY of a regular file.
//
// It is kept as the extended attribute "user.w32.readonly" of the host file, not as a mode
// without write bits: a mode binds no process that runs as root, where the attribute binds
// every caller of the platform alike, as on Windows, where an administrator is refused too. The
// attribute belongs to the file itself, so it stays with a rename and goes with the file.
#pragma once

#include <string>

namespace w32 {

// Whether the file that a descriptor (an O_PATH one too) names carries the attribute.
bool readOnlyByDescriptor(int fd);

// Whether the entry at a host path (not following a final link) carries the attribute.
bool readOnlyByPath(const std::string& hostPath);

// Sets or clears the attribute of the regular file at a host path; errno on failure.
bool setReadOnlyByPath(const std::string& hostPath, bool readOnly);

}  // namespace w32
