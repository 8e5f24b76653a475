// Security descriptors derived from the real POSIX state of a file, and descriptors given to
// CreateDirectoryW and CreateFileW turned into owner, mode bits and POSIX ACL entries.
#pragma once

#include <string>

#include "platform/posix/security/security_layout.h"

namespace w32 {

// The descriptor of the host file (links followed) with the parts asked for; 0 or an error.
DWORD describeHostFile(const std::string& hostPath, SECURITY_INFORMATION parts, Bytes& descriptor);

// Whether this process may create an object with the descriptor's owner: Administrators, Local
// System or another user needs uid 0. 0 or ERROR_INVALID_OWNER.
DWORD checkOwnerAllowed(const DescriptorParts& parts);

// Gives a directory or file just created (fd) the descriptor's owner, group and access; 0 or an
// error. The whole access ACL is replaced, so nothing that the parent's default ACL handed down stays.
DWORD applyToNewEntry(int fd, const DescriptorParts& parts);

}  // namespace w32
