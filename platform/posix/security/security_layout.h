// SIDs, ACLs and self-relative security descriptors in the Windows binary layout, and the SIDs
// that stand for POSIX users and groups.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/posix/security/w32_security.h"

namespace w32 {

using Bytes = std::vector<BYTE>;

Bytes makeSid(std::uint64_t authority, const DWORD* subAuthorities, std::size_t count);
Bytes makeSid(std::uint64_t authority, std::initializer_list<DWORD> subAuthorities);
Bytes administratorsSid();  // S-1-5-32-544
Bytes localSystemSid();     // S-1-5-18
Bytes everyoneSid();        // S-1-1-0

// uid 0 is Administrators; any other uid u is S-1-22-1-u, a gid g is S-1-22-2-g.
Bytes sidOfUser(uid_t uid);
Bytes sidOfGroup(gid_t gid);
// The uid a SID stands for (Administrators and Local System are uid 0), or the gid of an
// S-1-22-2-g SID.
bool userOfSid(const BYTE* sid, uid_t& uid);
bool groupOfSid(const BYTE* sid, gid_t& gid);

// Length of a well-formed SID within `available` bytes, or 0.
std::size_t sidLength(const void* sid, std::size_t available = SECURITY_MAX_SID_SIZE);
bool sameSid(const void* left, const void* right);

struct AceSpec {
  BYTE type = ACCESS_ALLOWED_ACE_TYPE;
  BYTE flags = 0;
  ACCESS_MASK mask = 0;
  Bytes objectPart;  // object entries: Flags and the GUIDs that are present
  Bytes sid;
  Bytes applicationData;  // callback entries: the condition that follows the SID
};

Bytes buildAcl(const std::vector<AceSpec>& aces);

// A self-relative descriptor: header, then owner, group, SACL and DACL where given.
Bytes buildSelfRelative(SECURITY_DESCRIPTOR_CONTROL control, const Bytes* owner, const Bytes* group,
                        const Bytes* sacl, const Bytes* dacl);

struct DescriptorParts {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  const BYTE* owner = nullptr;
  const BYTE* group = nullptr;
  const ACL* dacl = nullptr;  // null with daclPresent: a null DACL, which grants everything
  const ACL* sacl = nullptr;
  bool daclPresent = false;
};

// Reads a self-relative descriptor; false when it is not one.
bool readDescriptor(const void* descriptor, DescriptorParts& parts);

// The SID of an ACE of any type, or null.
const BYTE* aceSid(const ACE_HEADER* ace);

// A LocalAlloc copy of the bytes.
HLOCAL copyToLocal(const Bytes& bytes);

}  // namespace w32
