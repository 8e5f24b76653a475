// Test-only replacement of readDirectoryDescriptor for the Wine lane, never linked into the
// release or the primary program. Wine keeps no descriptor for files: a directory reads back
// as owned by the prefix user, S-1-5-21-0-0-0-1000, with a DACL derived from the Unix mode.
// This reader takes that one SID for Administrators, in the owner and in every basic entry,
// and changes nothing else, so the product's own verdict still judges what Wine reports.
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/win32.h"
#include "src/base/failure.h"
#include "src/cache/directory_descriptor.h"

namespace quorvane {

namespace {

// Revision 1, five subauthorities, NT authority; 21, 0, 0, 0, 1000 (little-endian).
constexpr BYTE prefixUser[] = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 0, 0, 0, 0,
                               0, 0, 0, 0, 0, 0, 0, 0, 0xE8, 3, 0, 0};
// Revision 1, two subauthorities, NT authority; 32, 544.
constexpr BYTE administrators[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
constexpr std::size_t aceSidOffset = sizeof(ACE_HEADER) + sizeof(ACCESS_MASK);

bool isPrefixUser(const BYTE* sid, std::size_t available) {
  return available >= sizeof prefixUser && std::memcmp(sid, prefixUser, sizeof prefixUser) == 0;
}

bool hasPlainSid(BYTE type) {
  return type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_DENIED_ACE_TYPE || type == SYSTEM_AUDIT_ACE_TYPE;
}

void append(std::vector<BYTE>& out, const void* data, std::size_t size) {
  const BYTE* bytes = static_cast<const BYTE*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

// The DACL with the prefix user's SID replaced in each plain entry; other entries as they are.
std::vector<BYTE> translatedAcl(const ACL* dacl) {
  std::vector<BYTE> out(sizeof(ACL));
  const BYTE* cursor = reinterpret_cast<const BYTE*>(dacl) + sizeof(ACL);
  const BYTE* end = reinterpret_cast<const BYTE*>(dacl) + dacl->AclSize;
  for (WORD index = 0; index < dacl->AceCount; ++index) {
    ACE_HEADER header;
    if (end - cursor < static_cast<std::ptrdiff_t>(sizeof header)) break;
    std::memcpy(&header, cursor, sizeof header);
    if (header.AceSize < sizeof header || header.AceSize > end - cursor) break;  // GetAce refuses the rest
    const WORD originalSize = header.AceSize;
    if (hasPlainSid(header.AceType) && header.AceSize > aceSidOffset &&
        isPrefixUser(cursor + aceSidOffset, header.AceSize - aceSidOffset)) {
      header.AceSize = static_cast<WORD>(aceSidOffset + sizeof administrators);
      append(out, &header, sizeof header);
      append(out, cursor + sizeof header, sizeof(ACCESS_MASK));
      append(out, administrators, sizeof administrators);
    } else {
      append(out, cursor, originalSize);
    }
    cursor += originalSize;
  }
  ACL translated = *dacl;
  translated.AclSize = static_cast<WORD>(out.size());
  std::memcpy(out.data(), &translated, sizeof translated);
  return out;
}

}  // namespace

DirectoryDescriptor readDirectoryDescriptor(const std::wstring& path) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  UniqueLocalMemory original;
  DWORD result = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                       OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                       &dacl, nullptr, original.put());
  if (result != ERROR_SUCCESS) raiseSystemError(FailureCategory::Local, result);

  // One block holds the owner and then the DACL, as the product's reader hands them over.
  std::vector<BYTE> ownerBytes;
  if (owner != nullptr) {
    const BYTE* sid = static_cast<const BYTE*>(owner);
    if (isPrefixUser(sid, GetLengthSid(owner))) {
      append(ownerBytes, administrators, sizeof administrators);
    } else {
      append(ownerBytes, sid, GetLengthSid(owner));
    }
  }
  std::vector<BYTE> aclBytes;
  if (dacl != nullptr) aclBytes = translatedAcl(dacl);

  DirectoryDescriptor read;
  // DWORD-aligned DACL after the owner.
  std::size_t aclOffset = (ownerBytes.size() + 3) & ~static_cast<std::size_t>(3);
  read.descriptor.reset(LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, aclOffset + aclBytes.size() + 1));
  if (!read.descriptor.valid()) raiseError(FailureCategory::Local, ERROR_NOT_ENOUGH_MEMORY);
  BYTE* block = static_cast<BYTE*>(read.descriptor.get());
  if (!ownerBytes.empty()) {
    std::memcpy(block, ownerBytes.data(), ownerBytes.size());
    read.owner = block;
  }
  if (!aclBytes.empty()) {
    std::memcpy(block + aclOffset, aclBytes.data(), aclBytes.size());
    read.dacl = reinterpret_cast<PACL>(block + aclOffset);
  }
  return read;
}

}  // namespace quorvane
