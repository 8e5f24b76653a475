// ConvertStringSecurityDescriptorToSecurityDescriptorW over arbitrary SDDL text. What it accepts
// must be a well-formed self-relative descriptor of exactly the size it reports: every part in
// bounds, every ACL's size and entry count those of its entries, every entry's SID whole.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "platform/posix/security/security_layout.h"
#include "platform/win32.h"

namespace {

using fuzz::require;

constexpr std::size_t headerSize = sizeof(SECURITY_DESCRIPTOR_RELATIVE);
constexpr std::size_t maxTextLength = 1u << 18;

// The length of the SID at `offset`, required to lie within the descriptor.
std::size_t checkSid(const BYTE* base, std::size_t size, DWORD offset) {
  if (offset == 0) return 0;
  require(offset >= headerSize && offset < size, "a SID offset lies within the descriptor");
  std::size_t length = w32::sidLength(base + offset, size - offset);
  require(length != 0, "a SID is whole and well-formed");
  return length;
}

// Walks the ACL at `offset` with GetAce; returns its size.
std::size_t checkAcl(const BYTE* base, std::size_t size, DWORD offset) {
  if (offset == 0) return 0;
  require(offset >= headerSize && offset + sizeof(ACL) <= size, "an ACL header lies within the descriptor");
  ACL* acl = reinterpret_cast<ACL*>(const_cast<BYTE*>(base) + offset);
  require(offset + acl->AclSize <= size, "an ACL lies within the descriptor");
  std::size_t entries = sizeof(ACL);
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* entry = nullptr;
    require(GetAce(acl, i, &entry), "every counted entry can be read");
    const ACE_HEADER* ace = static_cast<const ACE_HEADER*>(entry);
    const BYTE* sid = w32::aceSid(ace);
    require(sid != nullptr, "every entry has a SID");
    std::size_t sidRoom = reinterpret_cast<const BYTE*>(ace) + ace->AceSize - sid;
    require(sid > reinterpret_cast<const BYTE*>(ace) && w32::sidLength(sid, sidRoom) != 0,
            "an entry's SID lies within the entry");
    entries += ace->AceSize;
  }
  require(entries == acl->AclSize, "an ACL's size is that of its entries");
  return acl->AclSize;
}

void checkDescriptor(PSECURITY_DESCRIPTOR descriptor, ULONG size) {
  require(size >= headerSize, "a descriptor has its header");
  const BYTE* base = static_cast<const BYTE*>(descriptor);
  SECURITY_DESCRIPTOR_RELATIVE header;
  std::memcpy(&header, base, headerSize);
  require(header.Revision == SECURITY_DESCRIPTOR_REVISION && (header.Control & SE_SELF_RELATIVE), "self-relative");
  std::size_t parts = headerSize + checkSid(base, size, header.Owner) + checkSid(base, size, header.Group) +
                      checkAcl(base, size, header.Sacl) + checkAcl(base, size, header.Dacl);
  require(parts == size, "the reported size is that of the parts");
  require(header.Dacl == 0 || (header.Control & SE_DACL_PRESENT), "a DACL is marked present");
  require(IsValidSecurityDescriptor(descriptor), "the descriptor is valid");
  // The POSIX platform's own reader, which CreateDirectoryW uses, must see the same parts.
  w32::DescriptorParts read;
  require(w32::readDescriptor(descriptor, read), "the POSIX platform reads the descriptor back");
  require(reinterpret_cast<const BYTE*>(read.dacl) == (header.Dacl == 0 ? nullptr : base + header.Dacl) &&
              read.daclPresent == ((header.Control & SE_DACL_PRESENT) != 0),
          "the POSIX platform reads the DACL that was written");
}

// The first byte may repeat the text from its first entry on, so that entry counts and sizes
// beyond 16 bits are reached: "D:(A;;FA;;;SY)" becomes "D:" and many copies of the entry.
std::wstring sddlText(const std::uint8_t* data, std::size_t size) {
  std::wstring text = fuzz::wideText(data + 1, size - 1);
  text = text.c_str();  // the call reads NUL-terminated text
  std::size_t repeat = data[0] < 243 ? 1 : std::size_t{1} << (data[0] - 243);
  std::size_t entries = text.find(L'(');
  if (repeat == 1 || entries == std::wstring::npos || text.size() * repeat > maxTextLength) return text;
  std::wstring body = text.substr(entries);
  for (std::size_t i = 1; i < repeat; ++i) text += body;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::wstring text = sddlText(data, size);
  PSECURITY_DESCRIPTOR first = nullptr;
  ULONG firstSize = 0;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &first, &firstSize)) {
    require(first == nullptr && GetLastError() != ERROR_SUCCESS, "a refusal sets the last error, nothing else");
    return 0;
  }
  checkDescriptor(first, firstSize);
  PSECURITY_DESCRIPTOR second = nullptr;
  ULONG secondSize = 0;
  require(ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &second, &secondSize) &&
              secondSize == firstSize && std::memcmp(first, second, firstSize) == 0,
          "the same text gives the same descriptor");
  require(LocalFree(first) == nullptr && LocalFree(second) == nullptr, "the descriptor is freed with LocalFree");
  return 0;
}
