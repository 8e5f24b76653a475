// The protection verdict on descriptors built here: entry types and rights that POSIX
// permissions cannot express (deny, object, callback, audit entries).
#include "src/cache/directory_protection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/posix/security/security_layout.h"

namespace {

using w32::AceSpec;
using w32::Bytes;

const Bytes administrators = w32::administratorsSid();
const Bytes localSystem = w32::localSystemSid();
const Bytes everyone = w32::everyoneSid();
const Bytes users = w32::makeSid(5, {32, 545});

AceSpec entry(BYTE type, ACCESS_MASK mask, const Bytes& sid) {
  AceSpec ace;
  ace.type = type;
  ace.mask = mask;
  ace.sid = sid;
  if (type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE) {
    ace.objectPart.assign(4, 0);  // no object GUIDs present
  }
  return ace;
}

const AceSpec fullForSystem = entry(ACCESS_ALLOWED_ACE_TYPE, FILE_ALL_ACCESS, localSystem);
const AceSpec fullForAdministrators = entry(ACCESS_ALLOWED_ACE_TYPE, FILE_ALL_ACCESS, administrators);

struct Case {
  const char* name;
  Bytes owner;
  std::vector<AceSpec> aces;
  bool accepted;
};

TEST(DirectoryProtection, OnlyAdministratorsAndSystemMayWriteOrTakeControl) {
  const Case cases[] = {
      {"the product's own descriptor", administrators, {fullForSystem, fullForAdministrators}, true},
      {"owned by Local System", localSystem, {fullForSystem}, true},
      {"owned by Everyone", everyone, {fullForAdministrators}, false},
      {"an explicit deny for Everyone is ignored", administrators,
       {entry(ACCESS_DENIED_ACE_TYPE, FILE_ALL_ACCESS, everyone), fullForAdministrators}, true},
      {"read and execute for Users", administrators,
       {fullForAdministrators, entry(ACCESS_ALLOWED_ACE_TYPE, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, users)}, true},
      {"Users may add files", administrators, {fullForAdministrators, entry(ACCESS_ALLOWED_ACE_TYPE, FILE_ADD_FILE, users)},
       false},
      {"Users may add subdirectories", administrators,
       {fullForAdministrators, entry(ACCESS_ALLOWED_ACE_TYPE, FILE_ADD_SUBDIRECTORY, users)}, false},
      {"Everyone may change the DACL", administrators, {entry(ACCESS_ALLOWED_ACE_TYPE, WRITE_DAC, everyone)}, false},
      {"Everyone has GENERIC_WRITE", administrators, {entry(ACCESS_ALLOWED_ACE_TYPE, GENERIC_WRITE, everyone)}, false},
      {"Everyone has GENERIC_ALL", administrators, {entry(ACCESS_ALLOWED_ACE_TYPE, GENERIC_ALL, everyone)}, false},
      {"an audit entry is ignored", administrators,
       {fullForAdministrators, entry(SYSTEM_AUDIT_ACE_TYPE, FILE_ALL_ACCESS, everyone)}, true},
      {"an object allow entry, even for System", administrators,
       {fullForAdministrators, entry(ACCESS_ALLOWED_OBJECT_ACE_TYPE, FILE_GENERIC_READ, localSystem)}, false},
      {"a callback allow entry, even for Administrators", administrators,
       {fullForAdministrators, entry(ACCESS_ALLOWED_CALLBACK_ACE_TYPE, 0, administrators)}, false},
      {"a callback object allow entry", administrators,
       {entry(ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE, FILE_GENERIC_READ, users)}, false},
  };
  for (const Case& c : cases) {
    Bytes owner = c.owner;
    Bytes acl = w32::buildAcl(c.aces);
    EXPECT_EQ(grantsControlOnlyToAdministrators(owner.data(), reinterpret_cast<PACL>(acl.data())), c.accepted)
        << c.name;
  }
}

// Each right of writing or control on its own: refused for Users, accepted for Administrators.
TEST(DirectoryProtection, EveryRightOfWritingOrControlCountsOnItsOwn) {
  struct Right {
    const char* name;
    ACCESS_MASK mask;
  };
  const Right rights[] = {
      {"GENERIC_ALL", GENERIC_ALL},
      {"GENERIC_WRITE", GENERIC_WRITE},
      {"WRITE_OWNER", WRITE_OWNER},
      {"WRITE_DAC", WRITE_DAC},
      {"DELETE", DELETE},
      {"FILE_WRITE_ATTRIBUTES", FILE_WRITE_ATTRIBUTES},
      {"FILE_DELETE_CHILD", FILE_DELETE_CHILD},
      {"FILE_WRITE_EA", FILE_WRITE_EA},
      {"FILE_APPEND_DATA (add a subdirectory)", FILE_APPEND_DATA},
      {"FILE_WRITE_DATA (add a file)", FILE_WRITE_DATA},
  };
  ACCESS_MASK all = 0;
  for (const Right& right : rights) {
    all |= right.mask;
    for (const Bytes* holder : {&users, &administrators}) {
      Bytes owner = administrators;
      Bytes acl = w32::buildAcl({fullForAdministrators, entry(ACCESS_ALLOWED_ACE_TYPE, right.mask, *holder)});
      EXPECT_EQ(grantsControlOnlyToAdministrators(owner.data(), reinterpret_cast<PACL>(acl.data())), holder != &users)
          << right.name << (holder == &users ? " for Users" : " for Administrators");
    }
  }
  EXPECT_EQ(all, writeOrControlRights) << "a right of the check without a row here";
}

TEST(DirectoryProtection, AMissingOwnerOrDaclOrAnUnreadableEntryIsRefused) {
  Bytes owner = administrators;
  Bytes acl = w32::buildAcl({fullForAdministrators});
  EXPECT_FALSE(grantsControlOnlyToAdministrators(nullptr, reinterpret_cast<PACL>(acl.data())));
  EXPECT_FALSE(grantsControlOnlyToAdministrators(owner.data(), nullptr));  // a null DACL grants everything
  ACL header;
  std::memcpy(&header, acl.data(), sizeof header);
  header.AceCount = 2;  // one entry more than the list holds: GetAce fails on it
  std::memcpy(acl.data(), &header, sizeof header);
  EXPECT_FALSE(grantsControlOnlyToAdministrators(owner.data(), reinterpret_cast<PACL>(acl.data())));
}

}  // namespace
