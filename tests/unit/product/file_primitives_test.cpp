// The checked file primitives on real files of a fresh drive C:.
#include "platform/win32.h"
#include "src/cache/file_primitives.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cwchar>
#include <functional>
#include <string>

#include "src/cache/cache_files.h"
#include "tests/unit/temp_drive.h"

using namespace quorvane;

namespace {

class FilePrimitives : public ::testing::Test {
 protected:
  void SetUp() override { drive_.makeDirectory("cache"); }
  static std::wstring path(const std::wstring& name) { return joinPath(L"C:\\cache", name); }

  TempDrive drive_;
};

// Another process that holds a file open through openFileChecked until told to let go.
class HolderProcess {
 public:
  HolderProcess(const std::wstring& path, DWORD access, DWORD share) {
    if (pipe(ready_) != 0 || pipe(release_) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      char status = 'F';
      try {
        UniqueFileHandle held = openFileChecked(path, access, OPEN_ALWAYS, share);
        status = 'H';
        (void)!write(ready_[1], &status, 1);
        char ignored;
        (void)!read(release_[0], &ignored, 1);
      } catch (const Failure&) {
        (void)!write(ready_[1], &status, 1);
      }
      _exit(0);
    }
    char status = 0;
    holding_ = read(ready_[0], &status, 1) == 1 && status == 'H';
  }
  ~HolderProcess() { letGo(); }
  bool holding() const { return holding_; }
  void letGo() {
    if (child_ <= 0) return;
    char go = 'G';
    (void)!write(release_[1], &go, 1);
    int status;
    waitpid(child_, &status, 0);
    child_ = -1;
    for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) close(fd);
  }

 private:
  int ready_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  pid_t child_ = -1;
  bool holding_ = false;
};

TEST(JoinPath, AppendsOneBackslashWithoutLookingAtTheDirectory) {
  struct Case {
    const wchar_t* directory;
    const wchar_t* name;
    const wchar_t* joined;
  } cases[] = {
      {L"C:\\ProgramData\\Quorvane", L"payload.part", L"C:\\ProgramData\\Quorvane\\payload.part"},
      {L"C:\\cache\\", L"status.txt", L"C:\\cache\\\\status.txt"},
      {L"", L"status.txt", L"\\status.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(joinPath(c.directory, c.name), c.joined);
}

TEST_F(FilePrimitives, ReadSmallFileReadsUpTo4096Bytes) {
  EXPECT_EQ(readSmallFile(path(L"absent.txt")), "");
  drive_.writeFile("cache/empty.txt", "");
  EXPECT_EQ(readSmallFile(path(L"empty.txt")), "");
  std::string full(4096, 'x');
  full[0] = '\0';  // bytes, not text: nothing is cut at a zero
  drive_.writeFile("cache/full.txt", full);
  EXPECT_EQ(readSmallFile(path(L"full.txt")), full);
  drive_.writeFile("cache/large.txt", std::string(4097, 'y'));
  EXPECT_FAILURE(readSmallFile(path(L"large.txt")), ERROR_INVALID_DATA);
}

TEST_F(FilePrimitives, WriteWholeFileLeavesExactlyTheNewBytes) {
  drive_.writeFile("cache/validator.txt", "a much longer previous content");
  writeWholeFile(path(L"validator.txt"), "\"etag\"");
  EXPECT_EQ(drive_.readFile("cache/validator.txt"), "\"etag\"");
  writeWholeFile(path(L"validator.txt"), "");
  EXPECT_TRUE(drive_.exists("cache/validator.txt"));
  EXPECT_EQ(drive_.readFile("cache/validator.txt"), "");
  writeWholeFile(path(L"new.txt"), "fresh");
  EXPECT_EQ(drive_.readFile("cache/new.txt"), "fresh");
}

TEST_F(FilePrimitives, OpenAlwaysCreatesAndOpenExistingReportsTheMissingPart) {
  {
    UniqueFileHandle file = openFileChecked(path(L"payload.part"), GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS,
                                            FILE_SHARE_READ);
    EXPECT_TRUE(file.valid());
    EXPECT_EQ(getFileSizeChecked(file.get()), 0u);
  }
  EXPECT_TRUE(drive_.exists("cache/payload.part"));
  EXPECT_FAILURE(openFileChecked(path(L"absent"), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ),
                 ERROR_FILE_NOT_FOUND);
  EXPECT_FAILURE(openFileChecked(L"C:\\nowhere\\file", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ),
                 ERROR_PATH_NOT_FOUND);
}

// The directory lets everyone read and would hand that down; the files made here keep it out.
TEST_F(FilePrimitives, EveryFileCreatedHereIsOwnedByAdministratorsAndClosedToOthers) {
  ASSERT_EQ(geteuid(), 0u) << "an Administrators owner needs uid 0";
  ASSERT_EQ(chmod(drive_.host("cache").c_str(), 0755), 0);
  openFileChecked(path(L"payload.part"), GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_SHARE_READ);
  writeWholeFile(path(L"status.tmp"), "line\n");
  for (const wchar_t* name : {L"payload.part", L"status.tmp"}) {
    std::string narrow(name, name + std::wcslen(name));
    SCOPED_TRACE(narrow);
    struct stat info;
    ASSERT_EQ(stat(drive_.host("cache/" + narrow).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 077, 0u);
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(path(name).c_str(), SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                                    nullptr, &raw),
              static_cast<DWORD>(ERROR_SUCCESS));
    UniqueLocalMemory descriptor(raw);
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof administrators;
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size));
    EXPECT_TRUE(EqualSid(owner, administrators));
    ASSERT_EQ(dacl->AceCount, 1u);  // SYSTEM and Administrators are both root here
    LPVOID ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    EXPECT_TRUE(EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, administrators));
  }
}

TEST_F(FilePrimitives, TruncateToEmptyRewindsForTheNextWrite) {
  drive_.writeFile("cache/payload.part", "0123456789");
  UniqueFileHandle file = openFileChecked(path(L"payload.part"), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING,
                                          FILE_SHARE_READ);
  EXPECT_EQ(getFileSizeChecked(file.get()), 10u);
  LARGE_INTEGER end;
  end.QuadPart = 0;
  ASSERT_TRUE(SetFilePointerEx(file.get(), end, nullptr, FILE_END));
  truncateToEmpty(file.get());
  EXPECT_EQ(getFileSizeChecked(file.get()), 0u);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file.get(), "ab", 2, &written, nullptr));
  file.reset();
  EXPECT_EQ(drive_.readFile("cache/payload.part"), "ab");
}

TEST_F(FilePrimitives, DeleteFileCheckedRemovesAPlainFileAndSkipsAnAbsentOne) {
  drive_.writeFile("cache/payload.bin", "old");
  deleteFileChecked(path(L"payload.bin"));
  EXPECT_FALSE(drive_.exists("cache/payload.bin"));
  deleteFileChecked(path(L"payload.bin"));
}

// A name that is a link, a second name of a file, or a directory is never opened, read or
// deleted: the file behind it stays untouched.
TEST_F(FilePrimitives, LinksAndDirectoriesAreRefusedByEveryPrimitive) {
  drive_.makeDirectory("elsewhere");
  drive_.writeFile("elsewhere/target.txt", "precious");
  ASSERT_EQ(symlink(drive_.host("elsewhere/target.txt").c_str(), drive_.host("cache/symlink.txt").c_str()), 0);
  ASSERT_EQ(link(drive_.host("elsewhere/target.txt").c_str(), drive_.host("cache/hardlink.txt").c_str()), 0);
  drive_.makeDirectory("cache/directory.txt");
  const DWORD accesses[] = {FILE_READ_ATTRIBUTES, GENERIC_READ, GENERIC_READ | GENERIC_WRITE};
  for (const wchar_t* name : {L"symlink.txt", L"hardlink.txt", L"directory.txt"}) {
    SCOPED_TRACE(testing::Message() << "name " << w32::toUtf8(name));
    for (DWORD access : accesses) {
      EXPECT_FAILURE(openFileChecked(path(name), access, OPEN_EXISTING, FILE_SHARE_READ), ERROR_ACCESS_DENIED);
      EXPECT_FAILURE(openFileChecked(path(name), access, OPEN_ALWAYS, FILE_SHARE_READ), ERROR_ACCESS_DENIED);
    }
    EXPECT_FAILURE(readSmallFile(path(name)), ERROR_ACCESS_DENIED);
    EXPECT_FAILURE(writeWholeFile(path(name), "overwritten"), ERROR_ACCESS_DENIED);
    EXPECT_FAILURE(deleteFileChecked(path(name)), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(drive_.exists("cache/" + w32::toUtf8(name)));
  }
  EXPECT_EQ(drive_.readFile("elsewhere/target.txt"), "precious");
}

TEST_F(FilePrimitives, ALockHeldByAnotherProcessKeepsEveryOtherOpenerOut) {
  const std::wstring lock = path(CacheFile::lock);
  HolderProcess holder(lock, GENERIC_READ | GENERIC_WRITE, 0);
  ASSERT_TRUE(holder.holding());
  EXPECT_FAILURE(openFileChecked(lock, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, 0), ERROR_SHARING_VIOLATION);
  EXPECT_FAILURE(openFileChecked(lock, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE),
                 ERROR_SHARING_VIOLATION);
  // The identity check opens for attributes only, which sharing does not govern; the delete
  // after it is refused because the holder does not share deletion.
  EXPECT_NO_THROW(openFileChecked(lock, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_SHARE_READ));
  EXPECT_FAILURE(deleteFileChecked(lock), ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(drive_.exists("cache/download.lock"));
  holder.letGo();
  EXPECT_NO_THROW(openFileChecked(lock, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, 0));
  deleteFileChecked(lock);
  EXPECT_FALSE(drive_.exists("cache/download.lock"));
}

TEST_F(FilePrimitives, ALockHeldInThisProcessKeepsASecondHandleOut) {
  const std::wstring lock = path(CacheFile::lock);
  UniqueFileHandle held = openFileChecked(lock, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, 0);
  EXPECT_FAILURE(openFileChecked(lock, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, 0), ERROR_SHARING_VIOLATION);
  held.reset();
  EXPECT_NO_THROW(openFileChecked(lock, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, 0));
}

}  // namespace
