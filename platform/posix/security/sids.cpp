// Well-known SIDs, SID comparison and walking an ACL.
#include <cstring>

#include "platform/posix/kernel/error_mapping.h"
#include "platform/posix/security/security_layout.h"

namespace {

struct WellKnown {
  WELL_KNOWN_SID_TYPE type;
  std::uint64_t authority;
  std::size_t count;
  // Two slots fit the longest SID in the table; count tells how many are used, and 0 gives a bare
  // 8-byte SID.
  DWORD subAuthorities[2];
};

const WellKnown wellKnownSids[] = {
    {WinNullSid, 0, 1, {0}},
    {WinWorldSid, 1, 1, {0}},
    {WinLocalSid, 2, 1, {0}},
    {WinCreatorOwnerSid, 3, 1, {0}},
    {WinCreatorGroupSid, 3, 1, {1}},
    {WinNtAuthoritySid, 5, 0, {}},
    {WinAuthenticatedUserSid, 5, 1, {11}},
    {WinLocalSystemSid, 5, 1, {18}},
    {WinLocalServiceSid, 5, 1, {19}},
    {WinNetworkServiceSid, 5, 1, {20}},
    {WinBuiltinDomainSid, 5, 1, {32}},
    {WinBuiltinAdministratorsSid, 5, 2, {32, 544}},
    {WinBuiltinUsersSid, 5, 2, {32, 545}},
    {WinBuiltinGuestsSid, 5, 2, {32, 546}},
};

}  // namespace

// The domain SID is ignored, as no SID in the table depends on one. A type that is not in the
// table fails with ERROR_INVALID_PARAMETER.
BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE wellKnownSidType, PSID, PSID sid, DWORD* sidSize) {
  if (sidSize == nullptr) return w32::failWith(ERROR_INVALID_PARAMETER);
  for (const WellKnown& known : wellKnownSids) {
    if (known.type != wellKnownSidType) continue;
    w32::Bytes bytes = w32::makeSid(known.authority, known.subAuthorities, known.count);
    DWORD needed = static_cast<DWORD>(bytes.size());
    // Supports the size query: a null sid or a short buffer stores the needed size, 16 for
    // Administrators, and the caller tries again.
    if (sid == nullptr || *sidSize < needed) {
      *sidSize = needed;
      return w32::failWith(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(sid, bytes.data(), bytes.size());
    *sidSize = needed;
    return TRUE;
  }
  return w32::failWith(ERROR_INVALID_PARAMETER);
}

BOOL IsValidSid(PSID sid) { return w32::sidLength(sid) != 0; }

DWORD GetLengthSid(PSID sid) { return static_cast<DWORD>(w32::sidLength(sid)); }

BOOL EqualSid(PSID sid1, PSID sid2) {
  if (!IsValidSid(sid1) || !IsValidSid(sid2)) return w32::failWith(ERROR_INVALID_SID);
  // Clears the last error so that FALSE for two different SIDs can be told from FALSE for a
  // malformed one.
  SetLastError(ERROR_SUCCESS);
  return w32::sameSid(sid1, sid2);
}

// Entries vary in size, so the walk starts at the first one and checks each on the way. The result
// points into the caller's ACL and is not a copy.
BOOL GetAce(PACL acl, DWORD aceIndex, LPVOID* ace) {
  if (acl == nullptr || ace == nullptr || aceIndex >= acl->AceCount) return w32::failWith(ERROR_INVALID_PARAMETER);
  BYTE* bytes = reinterpret_cast<BYTE*>(acl);
  std::size_t offset = sizeof(ACL);
  for (DWORD i = 0;; ++i) {
    if (offset + sizeof(ACE_HEADER) > acl->AclSize) return w32::failWith(ERROR_INVALID_PARAMETER);
    ACE_HEADER header;
    std::memcpy(&header, bytes + offset, sizeof header);
    // An AceSize below the header size would let the walk stall at 0; with this check each step
    // advances by at least 4 bytes, so the loop ends at AclSize at the latest.
    if (header.AceSize < sizeof(ACE_HEADER) || offset + header.AceSize > acl->AclSize) {
      return w32::failWith(ERROR_INVALID_PARAMETER);
    }
    if (i == aceIndex) {
      *ace = bytes + offset;
      return TRUE;
    }
    offset += header.AceSize;
  }
}

// Covers the header, the owner and group SIDs and the ACL offsets; the entries inside the ACLs are
// not walked.
BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR securityDescriptor) {
  w32::DescriptorParts parts;
  if (w32::readDescriptor(securityDescriptor, parts)) return TRUE;
  return w32::failWith(ERROR_INVALID_SECURITY_DESCR);
}
