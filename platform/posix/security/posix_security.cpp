#include "platform/posix/security/posix_security.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "platform/posix/files/share_modes.h"
#include "platform/posix/kernel/error_mapping.h"

namespace w32 {

namespace {

constexpr unsigned readBit = 4, writeBit = 2, executeBit = 1;

// The rights that POSIX read, write and execute permission grant.
ACCESS_MASK rightsOfBits(unsigned bits, bool directory) {
  ACCESS_MASK rights = 0;
  if (bits & readBit) rights |= FILE_GENERIC_READ;
  if (bits & writeBit) rights |= FILE_GENERIC_WRITE | (directory ? FILE_DELETE_CHILD : 0);
  if (bits & executeBit) rights |= FILE_GENERIC_EXECUTE;
  return rights;
}

unsigned bitsOfRights(ACCESS_MASK rights) {
  rights = mapGenericFileRights(rights);
  unsigned bits = 0;
  if (rights & FILE_READ_DATA) bits |= readBit;
  if (rights & (FILE_WRITE_DATA | FILE_APPEND_DATA)) bits |= writeBit;
  if (rights & FILE_EXECUTE) bits |= executeBit;
  return bits;
}

struct AclDeleter {
  void operator()(void* acl) const { acl_free(acl); }
};
using UniqueAcl = std::unique_ptr<std::remove_pointer_t<acl_t>, AclDeleter>;

unsigned permBits(acl_permset_t permset) {
  return (acl_get_perm(permset, ACL_READ) == 1 ? readBit : 0) | (acl_get_perm(permset, ACL_WRITE) == 1 ? writeBit : 0) |
         (acl_get_perm(permset, ACL_EXECUTE) == 1 ? executeBit : 0);
}

struct Entry {
  Bytes sid;
  unsigned bits;
  bool masked;  // subject to the ACL's mask entry
};

// The SIDs that the owner and owning-group entries of an ACL stand for: the file's own owner
// and group in its access ACL; in a default ACL, whoever creates an entry inside and that
// entry's group, as CREATOR OWNER and CREATOR GROUP stand for them on Windows.
struct OwnerSids {
  Bytes owner;
  Bytes group;
};

// The entries of an ACL with its mask applied; false when the file has no ACL of that type.
bool aclEntries(const std::string& hostPath, acl_type_t type, const OwnerSids& owners, std::vector<Entry>& entries) {
  UniqueAcl acl(acl_get_file(hostPath.c_str(), type));
  if (!acl) return false;
  unsigned mask = 7;
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl.get(), which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    acl_permset_t permset;
    if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &permset) != 0) continue;
    unsigned bits = permBits(permset);
    void* qualifier = (tag == ACL_USER || tag == ACL_GROUP) ? acl_get_qualifier(entry) : nullptr;
    switch (tag) {
      case ACL_USER_OBJ: entries.push_back({owners.owner, bits, false}); break;
      case ACL_GROUP_OBJ: entries.push_back({owners.group, bits, true}); break;
      case ACL_USER: entries.push_back({sidOfUser(*static_cast<uid_t*>(qualifier)), bits, true}); break;
      case ACL_GROUP: entries.push_back({sidOfGroup(*static_cast<gid_t*>(qualifier)), bits, true}); break;
      case ACL_MASK: mask = bits; break;
      case ACL_OTHER: entries.push_back({everyoneSid(), bits, false}); break;
      default: break;
    }
    if (qualifier != nullptr) acl_free(qualifier);
  }
  for (Entry& entry : entries) {
    if (entry.masked) entry.bits &= mask;
  }
  return true;
}

// The entries of the file's access ACL, or the three of its mode bits where it has none.
std::vector<Entry> accessEntries(const std::string& hostPath, const struct stat& info) {
  std::vector<Entry> entries;
  if (aclEntries(hostPath, ACL_TYPE_ACCESS, {sidOfUser(info.st_uid), sidOfGroup(info.st_gid)}, entries)) {
    return entries;
  }
  entries.push_back({sidOfUser(info.st_uid), (info.st_mode >> 6) & 7u, false});
  entries.push_back({sidOfGroup(info.st_gid), (info.st_mode >> 3) & 7u, false});
  entries.push_back({everyoneSid(), info.st_mode & 7u, false});
  return entries;
}

// What a directory's default ACL hands to every file and directory created in it. The empty
// list where it has none (or the file system keeps no ACLs).
std::vector<Entry> inheritableEntries(const std::string& hostPath) {
  std::vector<Entry> entries;
  aclEntries(hostPath, ACL_TYPE_DEFAULT, {makeSid(3, {0}), makeSid(3, {1})}, entries);
  return entries;
}

Bytes derivedDacl(const std::string& hostPath, const struct stat& info) {
  bool directory = S_ISDIR(info.st_mode);
  std::vector<AceSpec> aces;
  bool ownerDone = false;
  for (const Entry& entry : accessEntries(hostPath, info)) {
    ACCESS_MASK rights = rightsOfBits(entry.bits, directory);
    if (!ownerDone) {
      // The first entry is the owner's, who may always read and change the permissions.
      rights |= READ_CONTROL | WRITE_DAC;
      ownerDone = true;
    }
    if (rights == 0) continue;
    AceSpec ace;
    ace.mask = rights;
    ace.sid = entry.sid;
    aces.push_back(ace);
  }
  if (directory) {
    // A default ACL reaches files and subdirectories alike and grants nothing on the directory
    // itself: inherit-only entries, after the effective ones, as Windows lists them.
    for (const Entry& entry : inheritableEntries(hostPath)) {
      ACCESS_MASK rights = rightsOfBits(entry.bits, true);
      if (rights == 0) continue;
      AceSpec ace;
      ace.flags = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE;
      ace.mask = rights;
      ace.sid = entry.sid;
      aces.push_back(ace);
    }
  }
  return buildAcl(aces);
}

// The permissions a DACL grants to one class of POSIX subject, taking the entries in order so
// that an earlier deny holds against a later allow, as Windows evaluates them.
struct ClassRights {
  unsigned granted = 0;
  unsigned denied = 0;
  void apply(BYTE type, unsigned bits) {
    if (type == ACCESS_ALLOWED_ACE_TYPE) granted |= bits & ~denied;
    if (type == ACCESS_DENIED_ACE_TYPE) denied |= bits & ~granted;
  }
};

bool standsForEveryone(const BYTE* sid) {
  static const Bytes everyone = everyoneSid();
  static const Bytes users = makeSid(5, {32, 545});
  static const Bytes authenticated = makeSid(5, {11});
  return sameSid(sid, everyone.data()) || sameSid(sid, users.data()) || sameSid(sid, authenticated.data());
}

struct PosixAccess {
  uid_t owner;
  gid_t group;
  ClassRights ownerClass, groupClass, otherClass;
  std::map<uid_t, ClassRights> users;
  std::map<gid_t, ClassRights> groups;
};

void collectAccess(const ACL* dacl, PosixAccess& access) {
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    LPVOID raw = nullptr;
    if (!GetAce(const_cast<PACL>(dacl), index, &raw)) break;
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) continue;
    const BYTE* sid = aceSid(header);
    if (sid == nullptr) continue;
    ACCESS_MASK mask;
    std::memcpy(&mask, static_cast<const BYTE*>(raw) + sizeof(ACE_HEADER), sizeof mask);
    unsigned bits = bitsOfRights(mask);
    uid_t uid;
    gid_t gid;
    if (standsForEveryone(sid)) {
      access.ownerClass.apply(header->AceType, bits);
      access.groupClass.apply(header->AceType, bits);
      access.otherClass.apply(header->AceType, bits);
      for (auto& user : access.users) user.second.apply(header->AceType, bits);
      for (auto& group : access.groups) group.second.apply(header->AceType, bits);
    } else if (userOfSid(sid, uid)) {
      (uid == access.owner ? access.ownerClass : access.users[uid]).apply(header->AceType, bits);
    } else if (groupOfSid(sid, gid)) {
      (gid == access.group ? access.groupClass : access.groups[gid]).apply(header->AceType, bits);
    }
  }
}

std::string permText(unsigned bits) {
  return std::string{(bits & readBit) ? 'r' : '-', (bits & writeBit) ? 'w' : '-', (bits & executeBit) ? 'x' : '-'};
}

DWORD applyAccess(int fd, const PosixAccess& access) {
  std::string text = "u::" + permText(access.ownerClass.granted) + ",g::" + permText(access.groupClass.granted) +
                     ",o::" + permText(access.otherClass.granted);
  unsigned mask = access.groupClass.granted;
  for (const auto& user : access.users) {
    text += ",u:" + std::to_string(user.first) + ":" + permText(user.second.granted);
    mask |= user.second.granted;
  }
  for (const auto& group : access.groups) {
    text += ",g:" + std::to_string(group.first) + ":" + permText(group.second.granted);
    mask |= group.second.granted;
  }
  bool named = !access.users.empty() || !access.groups.empty();
  if (named) text += ",m::" + permText(mask);
  // The whole access ACL is set, so that entries handed down by the parent's default ACL go.
  UniqueAcl acl(acl_from_text(text.c_str()));
  if (!acl) return ERROR_INVALID_ACL;
  if (acl_set_fd(fd, acl.get()) == 0) return 0;
  if ((errno != ENOTSUP && errno != EOPNOTSUPP) || named) return windowsErrorFromErrno(errno);
  mode_t mode = (access.ownerClass.granted << 6) | (access.groupClass.granted << 3) | access.otherClass.granted;
  return fchmod(fd, mode) == 0 ? 0 : windowsErrorFromErrno(errno);
}

}  // namespace

DWORD describeHostFile(const std::string& hostPath, SECURITY_INFORMATION parts, Bytes& descriptor) {
  struct stat info;
  if (stat(hostPath.c_str(), &info) != 0) return windowsErrorFromErrno(errno);
  Bytes owner = sidOfUser(info.st_uid);
  Bytes group = sidOfGroup(info.st_gid);
  Bytes dacl = derivedDacl(hostPath, info);
  descriptor = buildSelfRelative(0, (parts & OWNER_SECURITY_INFORMATION) ? &owner : nullptr,
                                 (parts & GROUP_SECURITY_INFORMATION) ? &group : nullptr, nullptr,
                                 (parts & DACL_SECURITY_INFORMATION) ? &dacl : nullptr);
  return 0;
}

DWORD checkOwnerAllowed(const DescriptorParts& parts) {
  if (parts.owner == nullptr) return 0;
  uid_t uid;
  if (!userOfSid(parts.owner, uid)) return ERROR_INVALID_OWNER;
  uid_t self = geteuid();
  return (self == 0 || uid == self) ? 0 : ERROR_INVALID_OWNER;
}

DWORD applyToNewEntry(int fd, const DescriptorParts& parts) {
  struct stat info;
  if (fstat(fd, &info) != 0) return windowsErrorFromErrno(errno);
  PosixAccess access{info.st_uid, info.st_gid, {}, {}, {}, {}, {}};
  if (parts.owner != nullptr) userOfSid(parts.owner, access.owner);
  if (parts.group != nullptr) {
    uid_t groupAsUser;
    if (!groupOfSid(parts.group, access.group) && userOfSid(parts.group, groupAsUser) && groupAsUser == 0) {
      access.group = 0;  // Administrators or Local System as primary group: the root group
    }
  }
  if (fchown(fd, access.owner, access.group) != 0 && fchown(fd, access.owner, static_cast<gid_t>(-1)) != 0) {
    return windowsErrorFromErrno(errno);
  }
  if (!parts.daclPresent) return 0;
  if (parts.dacl == nullptr) {
    return fchmod(fd, 0777) == 0 ? 0 : windowsErrorFromErrno(errno);  // a null DACL
  }
  collectAccess(parts.dacl, access);
  DWORD error = applyAccess(fd, access);
  if (error == 0 && S_ISDIR(info.st_mode) && (parts.control & SE_DACL_PROTECTED)) {
    // Nothing is inherited: the default entries the parent handed down go.
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (acl_delete_def_file(self.c_str()) != 0 && errno != ENOTSUP && errno != EOPNOTSUPP) {
      error = windowsErrorFromErrno(errno);
    }
  }
  return error;
}

}  // namespace w32
