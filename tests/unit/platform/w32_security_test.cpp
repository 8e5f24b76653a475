// Security of the POSIX platform: SDDL into the Windows binary layout, descriptors derived from
// real owners, mode bits and POSIX ACLs, and directories created with a descriptor.
#include <acl/libacl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/security/security_layout.h"
#include "platform/win32.h"
#include "src/base/unique_owner.h"
#include "src/cache/protected_descriptor.h"
#include "tests/unit/temp_drive.h"

using namespace quorvane;

namespace {

// The program's own descriptor, not a copy of it.
constexpr const wchar_t* productSddl = protectedSddl;

UniqueLocalMemory convert(const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &raw, nullptr)) return {};
  return UniqueLocalMemory(raw);
}

const ACCESS_ALLOWED_ACE* aceAt(PACL acl, DWORD index) {
  LPVOID ace = nullptr;
  return GetAce(acl, index, &ace) ? static_cast<const ACCESS_ALLOWED_ACE*>(ace) : nullptr;
}

PSID sidOf(const ACCESS_ALLOWED_ACE* ace) { return const_cast<DWORD*>(&ace->SidStart); }

w32::Bytes wellKnown(WELL_KNOWN_SID_TYPE type) {
  w32::Bytes sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  EXPECT_TRUE(CreateWellKnownSid(type, nullptr, sid.data(), &size));
  sid.resize(size);
  return sid;
}

TEST(Sddl, TheProtectedDirectoryDescriptorHasTheWindowsLayout) {
  ULONG size = 0;
  PSECURITY_DESCRIPTOR raw = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(productSddl, SDDL_REVISION_1, &raw, &size));
  UniqueLocalMemory descriptor(raw);
  const auto* bytes = static_cast<const BYTE*>(raw);
  // Header 20, owner 16, group 16, ACL header 8, two entries of 20 and 24 bytes.
  EXPECT_EQ(size, 20u + 16u + 16u + 8u + 20u + 24u);
  SECURITY_DESCRIPTOR_RELATIVE header;
  std::memcpy(&header, bytes, sizeof header);
  EXPECT_EQ(header.Revision, 1);
  EXPECT_EQ(header.Control, SE_SELF_RELATIVE | SE_DACL_PRESENT | SE_DACL_PROTECTED);
  EXPECT_EQ(header.Owner, 20u);
  EXPECT_EQ(header.Group, 36u);
  EXPECT_EQ(header.Sacl, 0u);
  EXPECT_EQ(header.Dacl, 52u);
  const BYTE administrators[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
  EXPECT_EQ(std::memcmp(bytes + 20, administrators, sizeof administrators), 0);
  EXPECT_EQ(std::memcmp(bytes + 36, administrators, sizeof administrators), 0);

  auto* acl = reinterpret_cast<PACL>(const_cast<BYTE*>(bytes) + header.Dacl);
  EXPECT_EQ(acl->AclRevision, ACL_REVISION);
  EXPECT_EQ(acl->AclSize, 8 + 20 + 24);
  ASSERT_EQ(acl->AceCount, 2);
  const WELL_KNOWN_SID_TYPE expected[] = {WinLocalSystemSid, WinBuiltinAdministratorsSid};
  for (DWORD i = 0; i < 2; ++i) {
    const ACCESS_ALLOWED_ACE* ace = aceAt(acl, i);
    ASSERT_NE(ace, nullptr);
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(ace->Mask, 0x001F01FFu);
    EXPECT_TRUE(EqualSid(sidOf(ace), wellKnown(expected[i]).data()));
  }
  LPVOID beyond = nullptr;
  EXPECT_FALSE(GetAce(acl, 2, &beyond));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Sddl, AliasesRightsAndFlagsBecomeTheirValues) {
  struct Case {
    const wchar_t* sddl;
    w32::Bytes sid;
    ACCESS_MASK mask;
    BYTE type, flags;
  } cases[] = {
      {L"D:(A;;FA;;;SY)", w32::makeSid(5, {18}), FILE_ALL_ACCESS, ACCESS_ALLOWED_ACE_TYPE, 0},
      {L"D:(A;;FR;;;BU)", w32::makeSid(5, {32, 545}), FILE_GENERIC_READ, ACCESS_ALLOWED_ACE_TYPE, 0},
      {L"D:(D;OI;FW;;;WD)", w32::makeSid(1, {0}), FILE_GENERIC_WRITE, ACCESS_DENIED_ACE_TYPE, OBJECT_INHERIT_ACE},
      {L"D:(A;CIIO;FX;;;AU)", w32::makeSid(5, {11}), FILE_GENERIC_EXECUTE, ACCESS_ALLOWED_ACE_TYPE,
       CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE},
      {L"D:(A;NP;GA;;;BA)", w32::makeSid(5, {32, 544}), GENERIC_ALL, ACCESS_ALLOWED_ACE_TYPE, NO_PROPAGATE_INHERIT_ACE},
      {L"D:(A;;0x120089;;;S-1-22-1-65534)", w32::makeSid(22, {1, 65534}), 0x120089, ACCESS_ALLOWED_ACE_TYPE, 0},
      {L"D:(A;;GRGW;;;S-1-5-32-545)", w32::makeSid(5, {32, 545}), GENERIC_READ | GENERIC_WRITE, ACCESS_ALLOWED_ACE_TYPE,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(w32::toUtf8(c.sddl));
    UniqueLocalMemory descriptor = convert(c.sddl);
    ASSERT_TRUE(descriptor.valid());
    w32::DescriptorParts parts;
    ASSERT_TRUE(w32::readDescriptor(descriptor.get(), parts));
    ASSERT_NE(parts.dacl, nullptr);
    const ACCESS_ALLOWED_ACE* ace = aceAt(const_cast<PACL>(parts.dacl), 0);
    ASSERT_NE(ace, nullptr);
    EXPECT_EQ(ace->Header.AceType, c.type);
    EXPECT_EQ(ace->Header.AceFlags, c.flags);
    EXPECT_EQ(ace->Mask, c.mask);
    w32::Bytes expectedSid = c.sid;
    EXPECT_TRUE(EqualSid(sidOf(ace), expectedSid.data()));
  }
  UniqueLocalMemory inherited = convert(L"D:AI(A;;FA;;;SY)");
  w32::DescriptorParts parts;
  ASSERT_TRUE(w32::readDescriptor(inherited.get(), parts));
  EXPECT_TRUE(parts.control & SE_DACL_AUTO_INHERITED);
  EXPECT_FALSE(parts.control & SE_DACL_PROTECTED);
}

TEST(Sddl, MalformedStringsAndRevisionsAreRefused) {
  // As Wine answers (tests/conformance/protection_verdict_probe.cpp): a SID that cannot be read
  // 1337, an ACL 1336, the descriptor's structure 87.
  const struct {
    const wchar_t* text;
    DWORD error;
  } refusals[] = {
      {L"O:XX", ERROR_INVALID_SID},           {L"O:S-2-5-18", ERROR_INVALID_SID},
      {L"D:(A;;FA;;;SY", ERROR_INVALID_ACL},  {L"D:(Q;;FA;;;SY)", ERROR_INVALID_ACL},
      {L"D:(A;;ZZ;;;SY)", ERROR_INVALID_ACL}, {L"D:(A;ZZ;FA;;;SY)", ERROR_INVALID_ACL},
      {L"D:(A;;FA;;SY)", ERROR_INVALID_ACL},  {L"O:BAO:BA", ERROR_INVALID_PARAMETER},
      {L"X:BA", ERROR_INVALID_PARAMETER},
  };
  for (const auto& bad : refusals) {
    PSECURITY_DESCRIPTOR raw = nullptr;
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(bad.text, SDDL_REVISION_1, &raw, nullptr))
        << w32::toUtf8(bad.text);
    EXPECT_EQ(GetLastError(), bad.error) << w32::toUtf8(bad.text);
    EXPECT_EQ(raw, nullptr);
  }
  PSECURITY_DESCRIPTOR raw = nullptr;
  EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(productSddl, 2, &raw, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_REVISION));
}

TEST(WellKnownSids, ABufferTooSmallReportsTheSizeNeeded) {
  BYTE buffer[SECURITY_MAX_SID_SIZE];
  DWORD size = 8;
  EXPECT_FALSE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, buffer, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(size, 16u);
  EXPECT_FALSE(EqualSid(wellKnown(WinLocalSystemSid).data(), wellKnown(WinBuiltinAdministratorsSid).data()));
}

class NamedSecurity : public ::testing::Test {
 protected:
  struct Entry {
    w32::Bytes sid;
    ACCESS_MASK mask;
    BYTE flags;
  };

  // A default ACL on the drive's root that hands full access down to uid 65534 and to everyone.
  bool handDriveEntriesDownToAnotherUser() {
    acl_t inherited = acl_from_text("u::rwx,g::rwx,o::rwx,u:65534:rwx,m::rwx");
    if (inherited == nullptr) return false;
    bool set = acl_set_file(drive_.host().c_str(), ACL_TYPE_DEFAULT, inherited) == 0;
    acl_free(inherited);
    return set;
  }

  // The owner and the allow entries that GetNamedSecurityInfoW reports for a path.
  bool describe(const wchar_t* path, w32::Bytes& owner, std::vector<Entry>& entries) {
    PSID ownerSid = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    DWORD result = GetNamedSecurityInfoW(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         &ownerSid, nullptr, &dacl, nullptr, &raw);
    if (result != ERROR_SUCCESS) return false;
    UniqueLocalMemory descriptor(raw);
    owner.assign(static_cast<BYTE*>(ownerSid), static_cast<BYTE*>(ownerSid) + GetLengthSid(ownerSid));
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      const ACCESS_ALLOWED_ACE* ace = aceAt(dacl, i);
      EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
      PSID sid = sidOf(ace);
      entries.push_back(
          {w32::Bytes(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid)), ace->Mask, ace->Header.AceFlags});
    }
    return true;
  }

  static const Entry* find(const std::vector<Entry>& entries, const w32::Bytes& sid) {
    for (const Entry& entry : entries) {
      if (entry.sid == sid) return &entry;
    }
    return nullptr;
  }

  TempDrive drive_;
};

TEST_F(NamedSecurity, OwnerAndEntriesComeFromTheRealOwnerModeBitsAndAcl) {
  ASSERT_EQ(geteuid(), 0u) << "needs uid 0 to give the directory root and another user as owners";
  drive_.makeDirectory("dir");
  ASSERT_EQ(chown(drive_.host("dir").c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(drive_.host("dir").c_str(), 0750), 0);
  w32::Bytes owner;
  std::vector<Entry> entries;
  ASSERT_TRUE(describe(L"C:\\DIR", owner, entries));
  EXPECT_EQ(owner, w32::administratorsSid());
  ASSERT_EQ(entries.size(), 2u);  // "other" has nothing and gets no entry
  EXPECT_EQ(entries[0].sid, w32::administratorsSid());
  EXPECT_EQ(entries[0].mask & FILE_ADD_FILE, FILE_ADD_FILE);
  const Entry* group = find(entries, w32::sidOfGroup(0));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->mask, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE);

  ASSERT_EQ(chmod(drive_.host("dir").c_str(), 0757), 0);
  entries.clear();
  ASSERT_TRUE(describe(L"C:\\dir", owner, entries));
  const Entry* everyone = find(entries, w32::everyoneSid());
  ASSERT_NE(everyone, nullptr);
  EXPECT_EQ(everyone->mask & (FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD),
            FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD);

  acl_t acl = acl_from_text("u::rwx,g::r-x,o::---,u:65534:rwx,m::r-x");
  ASSERT_NE(acl, nullptr);
  ASSERT_EQ(acl_set_file(drive_.host("dir").c_str(), ACL_TYPE_ACCESS, acl), 0);
  acl_free(acl);
  entries.clear();
  ASSERT_TRUE(describe(L"C:\\dir", owner, entries));
  const Entry* named = find(entries, w32::sidOfUser(65534));
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->mask & FILE_ADD_FILE, 0u);  // the mask entry holds it to read and execute

  ASSERT_EQ(chown(drive_.host("dir").c_str(), spareUid, spareGid), 0);
  entries.clear();
  ASSERT_TRUE(describe(L"C:\\dir", owner, entries));
  EXPECT_EQ(owner, w32::makeSid(22, {1, spareUid}));

  PSECURITY_DESCRIPTOR raw = nullptr;
  EXPECT_EQ(GetNamedSecurityInfoW(L"C:\\absent\\dir", SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, nullptr, nullptr,
                                  nullptr, nullptr, &raw),
            static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(GetNamedSecurityInfoW(L"C:\\absent", SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                  nullptr, &raw),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// What a default ACL hands down shows as inherit-only entries for files and subdirectories, after
// the directory's own: its owner and group entries as CREATOR OWNER and CREATOR GROUP, the
// named ones held to the default mask. A plain file has none.
TEST_F(NamedSecurity, ADefaultAclShowsAsInheritOnlyEntries) {
  ASSERT_EQ(geteuid(), 0u) << "needs uid 0 to give the directory root as owner";
  drive_.makeDirectory("dir");
  ASSERT_EQ(chmod(drive_.host("dir").c_str(), 0755), 0);
  acl_t defaults = acl_from_text("u::rwx,g::r-x,o::---,u:65534:rwx,g:65534:r-x,m::r-x");
  ASSERT_NE(defaults, nullptr);
  ASSERT_EQ(acl_set_file(drive_.host("dir").c_str(), ACL_TYPE_DEFAULT, defaults), 0);
  acl_free(defaults);
  w32::Bytes owner;
  std::vector<Entry> entries;
  ASSERT_TRUE(describe(L"C:\\dir", owner, entries));
  constexpr BYTE handedDown = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE;
  const ACCESS_MASK readExecute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
  const ACCESS_MASK all = readExecute | FILE_GENERIC_WRITE | FILE_DELETE_CHILD;
  struct Expected {
    w32::Bytes sid;
    ACCESS_MASK mask;
    BYTE flags;
  };
  const Expected expected[] = {
      {w32::administratorsSid(), all | READ_CONTROL | WRITE_DAC, 0},  // the directory's own, from its mode
      {w32::sidOfGroup(0), readExecute, 0},
      {w32::everyoneSid(), readExecute, 0},
      {wellKnown(WinCreatorOwnerSid), all, handedDown},
      {w32::sidOfUser(65534), readExecute, handedDown},  // rwx, held to r-x by the mask
      {wellKnown(WinCreatorGroupSid), readExecute, handedDown},
      {w32::sidOfGroup(65534), readExecute, handedDown},
  };
  ASSERT_EQ(entries.size(), std::size(expected));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].sid, expected[i].sid);
    EXPECT_EQ(entries[i].mask, expected[i].mask);
    EXPECT_EQ(entries[i].flags, expected[i].flags);
  }

  // Other users get no entry ("o::---"). Removing the default ACL removes the entries; a file
  // never reports any.
  ASSERT_EQ(acl_delete_def_file(drive_.host("dir").c_str()), 0);
  entries.clear();
  ASSERT_TRUE(describe(L"C:\\dir", owner, entries));
  EXPECT_EQ(entries.size(), 3u);
  drive_.writeFile("dir/file.bin", "f");
  entries.clear();
  ASSERT_TRUE(describe(L"C:\\dir\\file.bin", owner, entries));
  for (const Entry& entry : entries) EXPECT_EQ(entry.flags, 0);
}

TEST_F(NamedSecurity, ADirectoryCreatedWithTheDescriptorBelongsToRootAlone) {
  ASSERT_EQ(geteuid(), 0u) << "an Administrators owner needs uid 0";
  UniqueLocalMemory descriptor = convert(productSddl);
  ASSERT_TRUE(descriptor.valid());
  // A default ACL on the parent would hand entries down; the protected DACL keeps them out.
  ASSERT_TRUE(handDriveEntriesDownToAnotherUser());
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
  ASSERT_TRUE(CreateDirectoryW(L"C:\\Protected", &attributes));
  struct stat info;
  ASSERT_EQ(stat(drive_.host("Protected").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_gid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  acl_t defaults = acl_get_file(drive_.host("Protected").c_str(), ACL_TYPE_DEFAULT);
  ASSERT_NE(defaults, nullptr);
  acl_entry_t entry;
  EXPECT_NE(acl_get_entry(defaults, ACL_FIRST_ENTRY, &entry), 1);
  acl_free(defaults);
  int equivalent = acl_extended_file(drive_.host("Protected").c_str());
  EXPECT_EQ(equivalent, 0);

  w32::Bytes owner;
  std::vector<Entry> entries;
  ASSERT_TRUE(describe(L"C:\\Protected", owner, entries));
  EXPECT_EQ(owner, w32::administratorsSid());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].sid, w32::administratorsSid());

  EXPECT_FALSE(CreateDirectoryW(L"C:\\protected", &attributes));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryW(L"C:\\absent\\dir", &attributes));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// A file gets the descriptor only when the call creates it, as Windows ignores it for a file that
// exists; the new file never lets anyone else in, whatever the directory's default ACL hands down.
TEST_F(NamedSecurity, AFileCreatedWithTheDescriptorBelongsToRootAlone) {
  ASSERT_EQ(geteuid(), 0u) << "an Administrators owner needs uid 0";
  UniqueLocalMemory descriptor = convert(productSddl);
  ASSERT_TRUE(descriptor.valid());
  ASSERT_TRUE(handDriveEntriesDownToAnotherUser());
  struct Case {
    const char* name;
    DWORD disposition;
    bool existed;
  };
  const Case cases[] = {
      {"new-create-new", CREATE_NEW, false},      {"new-open-always", OPEN_ALWAYS, false},
      {"new-create-always", CREATE_ALWAYS, false}, {"old-open-always", OPEN_ALWAYS, true},
      {"old-create-always", CREATE_ALWAYS, true},  {"old-open-existing", OPEN_EXISTING, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string host = drive_.host(c.name);
    if (c.existed) {
      drive_.writeFile(c.name, "before");
      acl_t readable = acl_from_mode(0644);
      ASSERT_EQ(acl_set_file(host.c_str(), ACL_TYPE_ACCESS, readable), 0);
      acl_free(readable);
    }
    std::wstring path = L"C:\\" + std::wstring(c.name, c.name + std::strlen(c.name));
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &attributes, c.disposition,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.valid()) << GetLastError();
    struct stat info;
    ASSERT_EQ(stat(host.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, c.existed ? 0644u : 0700u);
    EXPECT_EQ(acl_extended_file(host.c_str()), 0) << "no entry for anyone else";
    w32::Bytes owner;
    std::vector<Entry> entries;
    ASSERT_TRUE(describe(path.c_str(), owner, entries));
    EXPECT_EQ(owner, w32::administratorsSid());
    EXPECT_EQ(entries.size(), c.existed ? 3u : 1u);  // an old file keeps its group and everyone entries
    EXPECT_EQ(entries[0].sid, w32::administratorsSid());
  }

  // The other user reaches the directory (the old file opens) but not the new file.
  ASSERT_EQ(chmod(drive_.host().c_str(), 0755), 0);
  int seen = runInChild([&] {
    if (setgid(spareGid) != 0 || setuid(spareUid) != 0) return 10;
    int old = ::open(drive_.host("old-open-always").c_str(), O_RDONLY);
    if (old < 0) return 11;
    close(old);
    int fd = ::open(drive_.host("new-open-always").c_str(), O_RDONLY);
    return fd < 0 && errno == EACCES ? 0 : 12;
  });
  EXPECT_EQ(seen, 0) << "11: the set-up failed; 12: another user opened the new file";
}

TEST_F(NamedSecurity, AnAdministratorsOwnerNeedsUidZero) {
  if (geteuid() != 0) GTEST_SKIP() << "needs uid 0 to switch to the spare uid " << spareUid;
  ASSERT_EQ(chmod(drive_.host().c_str(), 0777), 0);
  UniqueLocalMemory descriptor = convert(productSddl);
  UniqueLocalMemory ownDescriptor = convert(L"O:S-1-22-1-65534D:P(A;;FA;;;S-1-22-1-65534)");
  ASSERT_TRUE(ownDescriptor.valid());
  int outcome = runInChild([&] {
    if (setgid(spareGid) != 0 || setuid(spareUid) != 0) return 10;
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
    if (CreateDirectoryW(L"C:\\byAdministrators", &attributes)) return 11;
    if (GetLastError() != ERROR_INVALID_OWNER) return 12;
    SECURITY_ATTRIBUTES own{sizeof(SECURITY_ATTRIBUTES), ownDescriptor.get(), FALSE};
    if (!CreateDirectoryW(L"C:\\byItself", &own)) return 13;
    return 0;
  });
  EXPECT_EQ(outcome, 0);
  EXPECT_FALSE(drive_.exists("byAdministrators"));
  struct stat info;
  ASSERT_EQ(stat(drive_.host("byItself").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, spareUid);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

}  // namespace
