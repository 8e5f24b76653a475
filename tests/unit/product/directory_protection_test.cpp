// The protection verdict on descriptors built here: entry types and rights that POSIX
// permissions cannot express (deny, object, callback, audit entries).
#include "src/cache/directory_protection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/posix/security/security_layout.h"

using namespace quorvane;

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

// A program and the folders above it, as Windows and its setups leave them, under both rules: the
// cache's stays as strict as it was; the program's also takes TrustedInstaller, skips what only
// passes down to new children, and lets anyone add a subfolder to a folder further up.
TEST(DirectoryProtection, TheProgramRuleTakesWhatWindowsInstallsAndTheCacheRuleDoesNot) {
  const Bytes trustedInstaller = w32::makeSid(5, {80, 956008885, 3418522649, 1831038044, 1853292631, 2271478464});
  const Bytes authenticatedUsers = w32::makeSid(5, {11});
  const Bytes creatorOwner = w32::makeSid(3, {0});
  const Bytes anotherService = w32::makeSid(5, {80, 956008885, 3418522649, 1831038044, 1853292631, 2271478465});
  const BYTE passedDown = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE;
  auto allow = [](ACCESS_MASK mask, const Bytes& sid, BYTE flags = 0) {
    AceSpec ace = entry(ACCESS_ALLOWED_ACE_TYPE, mask, sid);
    ace.flags = flags;
    return ace;
  };
  const ACCESS_MASK readExecute = 0x1200a9, modify = 0x1301bf;
  const std::vector<AceSpec> programFiles = {
      allow(FILE_ALL_ACCESS, trustedInstaller), allow(GENERIC_ALL, trustedInstaller, passedDown),
      allow(modify, localSystem), allow(GENERIC_ALL, localSystem, passedDown),
      allow(modify, administrators), allow(GENERIC_ALL, administrators, passedDown),
      allow(readExecute, users), allow(GENERIC_READ | GENERIC_EXECUTE, users, passedDown),
      allow(GENERIC_ALL, creatorOwner, passedDown)};
  const std::vector<AceSpec> driveRoot = {
      allow(FILE_ALL_ACCESS, administrators, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
      allow(FILE_ALL_ACCESS, localSystem, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE), allow(readExecute, users),
      allow(DELETE | GENERIC_WRITE | GENERIC_READ | GENERIC_EXECUTE, authenticatedUsers, passedDown),
      allow(FILE_ADD_SUBDIRECTORY, authenticatedUsers)};
  struct ProgramCase {
    const char* name;
    Bytes owner;
    std::vector<AceSpec> aces;
    ACCESS_MASK openToAnyone;
    bool cacheAccepts;
    bool programAccepts;
  };
  const ProgramCase cases[] = {
      {"Program Files, owned by TrustedInstaller", trustedInstaller, programFiles, 0, false, true},
      {"the drive root, a folder further up", localSystem, driveRoot, FILE_ADD_SUBDIRECTORY, false, true},
      {"the drive root as the program's own folder", localSystem, driveRoot, 0, false, false},
      {"Users may add files to a folder further up", administrators,
       {fullForAdministrators, allow(FILE_ADD_FILE, users)}, FILE_ADD_SUBDIRECTORY, false, false},
      {"Users may delete in a folder further up", administrators,
       {fullForAdministrators, allow(FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD, users)}, FILE_ADD_SUBDIRECTORY,
       false, false},
      {"write for Users that only passes down", administrators,
       {fullForAdministrators, allow(GENERIC_WRITE, users, passedDown)}, 0, false, true},
      {"write for Users that passes down and applies here", administrators,
       {fullForAdministrators, allow(GENERIC_WRITE, users, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)}, 0, false,
       false},
      {"full control for TrustedInstaller", administrators, {fullForAdministrators, allow(FILE_ALL_ACCESS, trustedInstaller)},
       0, false, true},
      {"full control for another service", administrators, {fullForAdministrators, allow(FILE_ALL_ACCESS, anotherService)},
       0, false, false},
      {"owned by another service", anotherService, {fullForAdministrators}, 0, false, false},
      {"the product's own descriptor", administrators, {fullForSystem, fullForAdministrators}, 0, true, true},
      {"a conditional entry that only passes down grants nothing here", administrators,
       {fullForAdministrators, [&] {
          AceSpec ace = entry(ACCESS_ALLOWED_CALLBACK_ACE_TYPE, FILE_GENERIC_READ, users);
          ace.flags = passedDown;
          return ace;
        }()},
       0, false, true},
  };
  for (const ProgramCase& c : cases) {
    Bytes owner = c.owner;
    Bytes acl = w32::buildAcl(c.aces);
    PACL dacl = reinterpret_cast<PACL>(acl.data());
    EXPECT_EQ(grantsControlOnlyToAdministrators(owner.data(), dacl), c.cacheAccepts) << c.name << ": the cache's rule";
    EXPECT_EQ(grantsControlOnlyToInstallers(owner.data(), dacl, c.openToAnyone), c.programAccepts)
        << c.name << ": the program's rule";
  }
}

TEST(DirectoryProtection, AMissingOwnerOrDaclOrAnUnreadableEntryIsRefused) {
  Bytes owner = administrators;
  Bytes acl = w32::buildAcl({fullForAdministrators});
  EXPECT_FALSE(grantsControlOnlyToAdministrators(nullptr, reinterpret_cast<PACL>(acl.data())));
  EXPECT_FALSE(grantsControlOnlyToAdministrators(owner.data(), nullptr));  // a null DACL grants everything
  EXPECT_FALSE(grantsControlOnlyToInstallers(nullptr, reinterpret_cast<PACL>(acl.data()), 0));
  EXPECT_FALSE(grantsControlOnlyToInstallers(owner.data(), nullptr, FILE_ADD_SUBDIRECTORY));
  ACL header;
  std::memcpy(&header, acl.data(), sizeof header);
  header.AceCount = 2;  // one entry more than the list holds: GetAce fails on it
  std::memcpy(acl.data(), &header, sizeof header);
  EXPECT_FALSE(grantsControlOnlyToAdministrators(owner.data(), reinterpret_cast<PACL>(acl.data())));
}

}  // namespace
