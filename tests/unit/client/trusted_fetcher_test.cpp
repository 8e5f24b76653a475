// The trusted launch's check on the POSIX platform, which honours share modes between handles and
// reads a file's descriptor from its owner and modes: a fetcher installed by root under
// C:\Program Files, as the reference client finds it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/posix/security/security_layout.h"
#include "platform/win32.h"
#include "tests/unit/client/installed_fetcher.h"
#include "tests/unit/temp_drive.h"
#include "tools/installer-client/trusted_fetcher.h"

using namespace quorvane;

namespace {

const std::wstring folder = L"C:\\Program Files\\Quorvane";
const std::wstring fetcher = folder + L"\\quorvane-fetch.exe";

class TrustedFetcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "the fetcher's folders must belong to Administrators: run as root";
    ASSERT_TRUE(std::filesystem::exists(builtFetcher())) << builtFetcher() << " (QUORVANE_BUILD_DIR)";
    installFetcher(drive, "Program Files/Quorvane/quorvane-fetch.exe");
  }
  TempDrive drive;
};

DWORD errorOf(bool succeeded) { return succeeded ? ERROR_SUCCESS : GetLastError(); }

// What POSIX permissions cannot say: owned by Administrators, full control for them, and for
// Users only the right to add a subfolder.
DirectoryDescriptor subfoldersOpenToUsers() {
  w32::AceSpec administrators;
  administrators.type = ACCESS_ALLOWED_ACE_TYPE;
  administrators.mask = FILE_ALL_ACCESS;
  administrators.sid = w32::administratorsSid();
  w32::AceSpec users = administrators;
  users.mask = FILE_ADD_SUBDIRECTORY;
  users.sid = w32::makeSid(5, {32, 545});
  const w32::Bytes owner = w32::administratorsSid();
  const w32::Bytes acl = w32::buildAcl({administrators, users});
  DirectoryDescriptor made;
  made.descriptor.reset(LocalAlloc(LMEM_FIXED, owner.size() + acl.size()));
  auto* block = static_cast<BYTE*>(made.descriptor.get());
  std::memcpy(block, owner.data(), owner.size());
  std::memcpy(block + owner.size(), acl.data(), acl.size());
  made.owner = block;
  made.dacl = reinterpret_cast<PACL>(block + owner.size());
  return made;
}

// The entry whose descriptor subfoldersOpenToUsers stands in for; the others are read as they are.
std::wstring openToUsers;

DirectoryDescriptor readWithOneEntryOpenToUsers(const std::wstring& path) {
  return path == openToUsers ? subfoldersOpenToUsers() : readDirectoryDescriptor(path);
}

}  // namespace

// While the check is held, neither the file nor any folder on its path can be changed or renamed,
// so the path names the checked file until the child has started from it. Each row succeeds once
// the check is let go: the refusal is the hold's, not the row's.
TEST_F(TrustedFetcherTest, WhileTheCheckIsHeldTheFileAndItsFoldersStayInPlace) {
  struct Row {
    const char* name;
    std::function<DWORD()> act;
  };
  const Row rows[] = {
      {"open the fetcher for writing",
       [] {
         HANDLE file = CreateFileW(fetcher.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
         DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
         if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
         return error;
       }},
      {"rename the fetcher",
       [] { return errorOf(MoveFileExW(fetcher.c_str(), (folder + L"\\renamed.exe").c_str(), 0)); }},
      {"rename its folder",
       [] { return errorOf(MoveFileExW(folder.c_str(), L"C:\\Program Files\\Renamed", 0)); }},
      {"rename the folder above",
       [] { return errorOf(MoveFileExW(L"C:\\Program Files", L"C:\\Renamed", 0)); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    installFetcher(drive, "Program Files/Quorvane/quorvane-fetch.exe");
    FetcherCheck check = checkFetcher(fetcher);
    ASSERT_TRUE(check.trusted()) << static_cast<int>(check.refusal.value_or(FetcherRefusal::RelativePath)) << " "
                                 << check.error;
    EXPECT_EQ(row.act(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    check = FetcherCheck{};
    EXPECT_EQ(row.act(), static_cast<DWORD>(ERROR_SUCCESS));
    std::filesystem::remove_all(drive.host("Program Files"));
    std::filesystem::remove_all(drive.host("Renamed"));
  }
}

// A path that the checks cannot judge is refused for what it is, before anything is opened.
TEST_F(TrustedFetcherTest, APathThatCannotBeCheckedIsRefusedForWhatItIs) {
  // 354 characters, every folder of them in administrators' hands.
  const std::string longFolder = "Program Files/Quorvane/" + std::string(150, 'a') + "/" + std::string(158, 'b');
  installFetcher(drive, longFolder + "/quorvane-fetch.exe");
  const std::wstring longPath = L"C:\\Program Files\\Quorvane\\" + std::wstring(150, L'a') + L"\\" +
                                std::wstring(158, L'b') + L"\\quorvane-fetch.exe";
  ASSERT_EQ(longPath.size(), 354u);
  struct Row {
    std::wstring path;
    FetcherRefusal refusal;
    const char* says;
  } rows[] = {
      {L"quorvane-fetch.exe", FetcherRefusal::RelativePath, "its path is not a full path"},
      {L"\\\\?\\" + fetcher, FetcherRefusal::NotPlainPath, "not a plain full path"},
      {L"\\\\.\\" + fetcher, FetcherRefusal::NotPlainPath, "not a plain full path"},
      {longPath, FetcherRefusal::PathTooLong, "its path is too long to check (259 characters at most)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.says);
    FetcherCheck check = checkFetcher(row.path);
    EXPECT_FALSE(check.file.valid());
    EXPECT_TRUE(check.folders.empty());
    ASSERT_TRUE(check.refusal.has_value()) << check.error;
    EXPECT_EQ(*check.refusal, row.refusal);
    std::string text = describeRefusal(*check.refusal, check.pins);
    EXPECT_EQ(text.rfind("The fetcher was not started: its path ", 0), 0u) << text;
    EXPECT_NE(text.find(row.says), std::string::npos) << text;
    EXPECT_EQ(text.find("someone other than"), std::string::npos) << text;
  }
  // The same file by a path of 259 characters is the built fetcher in administrators' folders.
  const std::string shorter = "Program Files/Quorvane/" + std::string(150, 'a') + "/" + std::string(63, 'b');
  installFetcher(drive, shorter + "/quorvane-fetch.exe");
  const std::wstring shorterPath = L"C:\\Program Files\\Quorvane\\" + std::wstring(150, L'a') + L"\\" +
                                   std::wstring(63, L'b') + L"\\quorvane-fetch.exe";
  ASSERT_EQ(shorterPath.size(), 259u);
  EXPECT_TRUE(checkFetcher(shorterPath).trusted());
}

// Anyone may add a subfolder to a folder further up (as to every Windows drive root), where that
// cannot change a name below the fetcher's folder; not to the fetcher's own folder, where a
// subfolder would sit beside the fetcher.
TEST_F(TrustedFetcherTest, OnlyAFolderAboveTheProgramsOwnMayLetAnyoneAddASubfolder) {
  struct Row {
    std::wstring entry;
    bool accepted;
  } rows[] = {
      {L"", true},
      {L"C:\\Program Files", true},
      {folder, false},
      {fetcher, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.entry.begin(), row.entry.end()));
    openToUsers = row.entry;
    EXPECT_EQ(provenProtected(fetcher, readWithOneEntryOpenToUsers), row.accepted);
  }
}
