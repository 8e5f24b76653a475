// Limits of the POSIX platform's security descriptors that fuzzing found: an ACL longer than its 16-bit
// size field, a part letter that SDDL does not have, and a DACL offset the reader cannot reach.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/security/security_layout.h"
#include "platform/win32.h"
#include "src/base/unique_owner.h"
#include "tests/unit/temp_drive.h"

using namespace quorvane;

namespace {

// Header 4, mask 4 and SID 68 bytes: an entry with the largest SID.
constexpr wchar_t largestEntry[] = L"(A;;FA;;;S-1-5-21-1-2-3-4-5-6-7-8-9-10-11-12-13-14)";
constexpr std::size_t largestEntryBytes = 76;

std::wstring daclOf(std::size_t entries) {
  std::wstring text = L"D:";
  for (std::size_t i = 0; i < entries; ++i) text += largestEntry;
  return text;
}

TEST(SddlLimits, AnAclUpToItsSizeFieldIsWhole) {
  std::size_t entries = (0xFFFF - sizeof(ACL)) / largestEntryBytes;
  PSECURITY_DESCRIPTOR raw = nullptr;
  ULONG size = 0;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(daclOf(entries).c_str(), SDDL_REVISION_1, &raw,
                                                                   &size));
  UniqueLocalMemory descriptor(raw);
  EXPECT_EQ(size, sizeof(SECURITY_DESCRIPTOR_RELATIVE) + sizeof(ACL) + entries * largestEntryBytes);
  w32::DescriptorParts parts;
  ASSERT_TRUE(w32::readDescriptor(raw, parts));
  ASSERT_NE(parts.dacl, nullptr);
  EXPECT_EQ(parts.dacl->AceCount, entries);
  EXPECT_EQ(parts.dacl->AclSize, sizeof(ACL) + entries * largestEntryBytes);
  LPVOID last = nullptr;
  EXPECT_TRUE(GetAce(const_cast<PACL>(parts.dacl), static_cast<DWORD>(entries - 1), &last));
}

// Once wrapped, the sizes described a few entries of a list of thousands. Wine refuses such a
// list with ERROR_INVALID_ACL, and takes the longest that fits.
TEST(SddlLimits, AnAclBeyondItsSizeFieldIsRefused) {
  for (std::size_t entries : {std::size_t{863}, std::size_t{4096}}) {
    PSECURITY_DESCRIPTOR raw = nullptr;
    SetLastError(0);
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(daclOf(entries).c_str(), SDDL_REVISION_1, &raw,
                                                                      nullptr))
        << entries;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ACL));
    EXPECT_EQ(raw, nullptr);
  }
}

TEST(SddlLimits, OnlyOwnerGroupDaclAndSaclPartsExist) {
  for (const wchar_t* text : {L"X:(A;;FA;;;WD)", L"O:BAX:(A;;FA;;;WD)", L"d:(A;;FA;;;WD)"}) {
    PSECURITY_DESCRIPTOR raw = nullptr;
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &raw, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(raw, nullptr);
  }
}

// A present DACL whose offset the reader does not reach used to read as a null DACL, and a
// directory created with it was open to everyone.
TEST(SddlLimits, ADaclOutOfReachIsNoDescriptor) {
  constexpr DWORD farOffset = 0x20000;
  std::vector<BYTE> bytes(farOffset + sizeof(ACL));
  SECURITY_DESCRIPTOR_RELATIVE header{};
  header.Revision = SECURITY_DESCRIPTOR_REVISION;
  header.Control = SE_SELF_RELATIVE | SE_DACL_PRESENT;
  header.Dacl = farOffset;
  std::memcpy(bytes.data(), &header, sizeof header);
  ACL empty{ACL_REVISION, 0, sizeof(ACL), 0, 0};
  std::memcpy(bytes.data() + farOffset, &empty, sizeof empty);

  EXPECT_FALSE(IsValidSecurityDescriptor(bytes.data()));
  TempDrive drive;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, bytes.data(), FALSE};
  EXPECT_FALSE(CreateDirectoryW(L"C:\\open", &attributes));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
  EXPECT_FALSE(drive.exists("open"));
}

}  // namespace
