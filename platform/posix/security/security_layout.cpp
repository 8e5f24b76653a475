/*
 * Builds and reads SIDs, ACLs and self-relative security descriptors as plain bytes, and maps
 * POSIX uids and gids to SIDs and back. Building goes from the inside out: makeSid bytes go into
 * an AceSpec, buildAcl packs the entries, buildSelfRelative sets the parts behind a header, and
 * copyToLocal moves the result into LocalAlloc memory. Reading goes the other way: readDescriptor
 * turns offsets into pointers into the caller's block, aceSid finds the SID of an entry, and
 * userOfSid or groupOfSid turns it into an id. The readers share sidLength as their test for a
 * well-formed SID.
 */
#include "platform/posix/security/security_layout.h"

#include <cstring>

namespace w32 {

namespace {

constexpr std::uint64_t worldAuthority = 1;
constexpr std::uint64_t ntAuthority = 5;
constexpr std::uint64_t unixAuthority = 22;  // S-1-22-1 users, S-1-22-2 groups, as Samba names them
constexpr DWORD unixUsers = 1;
constexpr DWORD unixGroups = 2;
constexpr DWORD builtinDomain = 32;
constexpr DWORD administratorsRid = 544;
constexpr DWORD localSystemRid = 18;
constexpr std::size_t sidHeaderSize = 8;
constexpr std::size_t descriptorHeaderSize = sizeof(SECURITY_DESCRIPTOR_RELATIVE);

void append(Bytes& out, const void* data, std::size_t size) {
  const BYTE* bytes = static_cast<const BYTE*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

// Copies the value as it lies in memory, in host byte order. The authority of a SID is big-endian,
// so makeSid writes it byte by byte instead.
template <typename T>
void appendValue(Bytes& out, T value) {
  append(out, &value, sizeof value);
}

// A fixed header followed by the parts it describes, made at its final size in one step
// (growing an empty vector by insertion also trips a false -Wstringop-overflow of g++ 12 at -O3).
template <typename Header>
Bytes headerThen(const Header& header, const Bytes& rest) {
  Bytes out(sizeof header + rest.size());
  std::memcpy(out.data(), &header, sizeof header);
  if (!rest.empty()) std::memcpy(out.data() + sizeof header, rest.data(), rest.size());
  return out;
}

// The authority is six bytes from byte 2 on, most significant first: 0 0 0 0 0 22 gives 22.
std::uint64_t authorityOf(const BYTE* sid) {
  std::uint64_t value = 0;
  for (int i = 0; i < 6; ++i) value = (value << 8) | sid[2 + i];
  return value;
}

// The caller must have checked index against the count in sid[1]. The copy by memcpy allows a SID
// at an unaligned address.
DWORD subAuthority(const BYTE* sid, int index) {
  DWORD value;
  std::memcpy(&value, sid + sidHeaderSize + 4 * index, sizeof value);
  return value;
}

// The parts of a self-relative descriptor must lie inside the block; the block's size is not
// passed with it, so a generous bound stands in for it.
constexpr std::size_t descriptorBound = 65536;

}  // namespace

// The result takes 8 + 4 * count bytes: authority 5 with {32, 544} gives 16. Keep count at 15 or
// less, the most that sidLength accepts.
Bytes makeSid(std::uint64_t authority, const DWORD* subAuthorities, std::size_t count) {
  Bytes sid;
  sid.push_back(SID_REVISION);
  sid.push_back(static_cast<BYTE>(count));
  for (int shift = 40; shift >= 0; shift -= 8) sid.push_back(static_cast<BYTE>(authority >> shift));
  for (std::size_t i = 0; i < count; ++i) appendValue(sid, subAuthorities[i]);
  return sid;
}

Bytes makeSid(std::uint64_t authority, std::initializer_list<DWORD> subAuthorities) {
  return makeSid(authority, subAuthorities.begin(), subAuthorities.size());
}

Bytes administratorsSid() { return makeSid(ntAuthority, {builtinDomain, administratorsRid}); }
Bytes localSystemSid() { return makeSid(ntAuthority, {localSystemRid}); }
Bytes everyoneSid() { return makeSid(worldAuthority, {0}); }

Bytes sidOfUser(uid_t uid) {
  return uid == 0 ? administratorsSid() : makeSid(unixAuthority, {unixUsers, static_cast<DWORD>(uid)});
}

Bytes sidOfGroup(gid_t gid) { return makeSid(unixAuthority, {unixGroups, static_cast<DWORD>(gid)}); }

bool userOfSid(const BYTE* sid, uid_t& uid) {
  // Two SIDs lead to uid 0, so the mapping does not round-trip for Local System: sidOfUser(0)
  // gives Administrators.
  if (sameSid(sid, administratorsSid().data()) || sameSid(sid, localSystemSid().data())) {
    uid = 0;
    return true;
  }
  // sidLength comes first because it rejects null and a bad header before sid[1] is read; the
  // count of 2 then guarantees that sub-authorities 0 and 1 exist. On false, uid keeps its old
  // value.
  if (sidLength(sid) == 0 || sid[1] != 2 || authorityOf(sid) != unixAuthority || subAuthority(sid, 0) != unixUsers) {
    return false;
  }
  uid = static_cast<uid_t>(subAuthority(sid, 1));
  return true;
}

// Only the two-part Unix group form matches; built-in groups such as Administrators have no gid
// here. On false, gid is left untouched.
bool groupOfSid(const BYTE* sid, gid_t& gid) {
  if (sidLength(sid) == 0 || sid[1] != 2 || authorityOf(sid) != unixAuthority || subAuthority(sid, 0) != unixGroups) {
    return false;
  }
  gid = static_cast<gid_t>(subAuthority(sid, 1));
  return true;
}

// Reads just the revision and the count, then computes the length: a count of 2 needs 16 bytes, so
// 12 available bytes give 0. The default of 68 is 8 + 4 * 15, room for the longest SID.
std::size_t sidLength(const void* sid, std::size_t available) {
  if (sid == nullptr || available < sidHeaderSize) return 0;
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  if (bytes[0] != SID_REVISION || bytes[1] > 15) return 0;
  std::size_t length = sidHeaderSize + 4u * bytes[1];
  return length <= available ? length : 0;
}

bool sameSid(const void* left, const void* right) {
  std::size_t length = sidLength(left);
  // A malformed SID equals nothing, not even itself. Equal lengths are required before memcmp, so
  // it stays within both SIDs.
  return length != 0 && length == sidLength(right) && std::memcmp(left, right, length) == 0;
}

Bytes buildAcl(const std::vector<AceSpec>& aces) {
  Bytes body;
  BYTE revision = ACL_REVISION;
  for (const AceSpec& ace : aces) {
    // A single object entry raises the revision of the whole ACL.
    if (!ace.objectPart.empty()) revision = ACL_REVISION_DS;
    std::size_t size = sizeof(ACE_HEADER) + sizeof(ACCESS_MASK) + ace.objectPart.size() + ace.sid.size() +
                       ace.applicationData.size();
    // Entries are padded to a multiple of 4, and AceSize includes the padding: 4 + 4 + a 16-byte
    // SID + 5 bytes of application data is 29, stored as 32. Sizes are 16-bit fields, so the whole
    // ACL must stay below 65536 bytes.
    size = (size + 3) & ~std::size_t{3};
    ACE_HEADER header{ace.type, ace.flags, static_cast<WORD>(size)};
    std::size_t start = body.size();
    appendValue(body, header);
    appendValue(body, ace.mask);
    append(body, ace.objectPart.data(), ace.objectPart.size());
    append(body, ace.sid.data(), ace.sid.size());
    append(body, ace.applicationData.data(), ace.applicationData.size());
    body.resize(start + size, 0);
  }
  ACL header{revision, 0, static_cast<WORD>(sizeof(ACL) + body.size()), static_cast<WORD>(aces.size()), 0};
  return headerThen(header, body);
}

// Offsets count from the start of the header, which is 20 bytes long: with a 16-byte owner and a
// 16-byte group, the owner is at 20, the group at 36 and the next part at 52.
Bytes buildSelfRelative(SECURITY_DESCRIPTOR_CONTROL control, const Bytes* owner, const Bytes* group,
                        const Bytes* sacl, const Bytes* dacl) {
  SECURITY_DESCRIPTOR_RELATIVE header{};
  header.Revision = SECURITY_DESCRIPTOR_REVISION;
  header.Control = static_cast<SECURITY_DESCRIPTOR_CONTROL>(control | SE_SELF_RELATIVE);
  Bytes parts;
  auto place = [&](const Bytes* part, DWORD& offset) {
    // The offset stays 0, which marks the part as absent.
    if (part == nullptr) return;
    offset = static_cast<DWORD>(descriptorHeaderSize + parts.size());
    append(parts, part->data(), part->size());
  };
  place(owner, header.Owner);
  place(group, header.Group);
  place(sacl, header.Sacl);
  place(dacl, header.Dacl);
  // The bits are only added, never cleared: a caller that passes SE_DACL_PRESENT in control with a
  // null dacl describes a null DACL.
  if (dacl != nullptr) header.Control |= SE_DACL_PRESENT;
  if (sacl != nullptr) header.Control |= SE_SACL_PRESENT;
  return headerThen(header, parts);
}

// The pointers in parts borrow from the descriptor and last only as long as it does. Use parts
// only after true, since a later check can fail when it is already filled.
bool readDescriptor(const void* descriptor, DescriptorParts& parts) {
  if (descriptor == nullptr) return false;
  SECURITY_DESCRIPTOR_RELATIVE header;
  std::memcpy(&header, descriptor, sizeof header);
  if (header.Revision != SECURITY_DESCRIPTOR_REVISION || !(header.Control & SE_SELF_RELATIVE)) return false;
  const BYTE* base = static_cast<const BYTE*>(descriptor);
  // An offset below the header size, 0 included, gives null; the checks below tell an absent part
  // (0) from a bad offset.
  auto at = [&](DWORD offset) -> const BYTE* {
    return offset >= descriptorHeaderSize && offset < descriptorBound ? base + offset : nullptr;
  };
  parts = DescriptorParts{};
  parts.control = header.Control;
  parts.owner = at(header.Owner);
  parts.group = at(header.Group);
  parts.daclPresent = header.Control & SE_DACL_PRESENT;
  if (parts.daclPresent) parts.dacl = reinterpret_cast<const ACL*>(at(header.Dacl));
  if (header.Control & SE_SACL_PRESENT) parts.sacl = reinterpret_cast<const ACL*>(at(header.Sacl));
  if ((header.Owner != 0 && (parts.owner == nullptr || sidLength(parts.owner) == 0)) ||
      (header.Group != 0 && (parts.group == nullptr || sidLength(parts.group) == 0))) {
    return false;
  }
  // An ACL that is present but out of reach is no descriptor, never a null DACL that grants all.
  if ((parts.daclPresent && header.Dacl != 0 && parts.dacl == nullptr) ||
      ((header.Control & SE_SACL_PRESENT) && header.Sacl != 0 && parts.sacl == nullptr)) {
    return false;
  }
  return true;
}

// The SID starts at byte 8 in plain entries. Object entries put a flags DWORD and up to two GUIDs
// before it: with one GUID it starts at 8 + 4 + 16 = 28.
const BYTE* aceSid(const ACE_HEADER* ace) {
  const BYTE* bytes = reinterpret_cast<const BYTE*>(ace);
  std::size_t offset = sizeof(ACE_HEADER) + sizeof(ACCESS_MASK);
  switch (ace->AceType) {
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_OBJECT_ACE_TYPE:
    case SYSTEM_AUDIT_OBJECT_ACE_TYPE:
    case SYSTEM_ALARM_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
    case SYSTEM_AUDIT_CALLBACK_OBJECT_ACE_TYPE:
    case SYSTEM_ALARM_CALLBACK_OBJECT_ACE_TYPE: {
      DWORD flags;
      std::memcpy(&flags, bytes + offset, sizeof flags);
      offset += sizeof flags;
      if (flags & ACE_OBJECT_TYPE_PRESENT) offset += sizeof(GUID);
      if (flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) offset += sizeof(GUID);
      break;
    }
    default:
      break;
  }
  // Must precede the subtraction below, which would wrap around for an entry shorter than offset.
  if (offset >= ace->AceSize) return nullptr;
  const BYTE* sid = bytes + offset;
  return sidLength(sid, ace->AceSize - offset) != 0 ? sid : nullptr;
}

// The caller owns the block and releases it with LocalFree; null means that the allocation failed.
HLOCAL copyToLocal(const Bytes& bytes) {
  HLOCAL memory = LocalAlloc(LMEM_FIXED, bytes.size());
  if (memory != nullptr) std::memcpy(memory, bytes.data(), bytes.size());
  return memory;
}

}  // namespace w32
