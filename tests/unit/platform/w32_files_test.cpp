// The files and names part of the POSIX platform on real files of a fresh drive C:.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/win32.h"
#include "src/base/unique_owner.h"
#include "tests/unit/temp_drive.h"

using namespace quorvane;

namespace {

class W32Files : public ::testing::Test {
 protected:
  TempDrive drive_;
};

UniqueFileHandle open(const wchar_t* path, DWORD access, DWORD share, DWORD disposition = OPEN_ALWAYS) {
  return UniqueFileHandle(CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

struct ShareCase {
  DWORD firstAccess, firstShare, secondAccess, secondShare;
  bool secondOpens;
};

constexpr DWORD readWrite = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

TEST_F(W32Files, ShareModesDecideWhetherASecondHandleOpens) {
  const ShareCase cases[] = {
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_READ, true},
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_WRITE, false},  // it reads: share reading
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {readWrite, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},  // the first writes, the second does not share that
      {readWrite, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {readWrite, 0, FILE_READ_ATTRIBUTES, 0, true},  // attributes only: not governed by sharing
      {readWrite, 0, GENERIC_READ, shareAll, false},
      {GENERIC_READ, FILE_SHARE_READ, DELETE, shareAll, false},
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, DELETE, shareAll, true},
      {FILE_READ_ATTRIBUTES, 0, readWrite, 0, true},
  };
  drive_.writeFile("file.bin", "data");
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.firstAccess << "/" << c.firstShare << " then " << c.secondAccess
                                    << "/" << c.secondShare);
    UniqueFileHandle first = open(L"C:\\file.bin", c.firstAccess, c.firstShare);
    ASSERT_TRUE(first.valid());
    UniqueFileHandle second = open(L"C:\\file.bin", c.secondAccess, c.secondShare);
    EXPECT_EQ(second.valid(), c.secondOpens);
    if (!c.secondOpens) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
  }
}

// Deleting or moving the held file is a sharing violation (32); replacing it is refused as a
// target in use (5), as Wine answers (tests/conformance/file_calls_probe.cpp).
void expectHeldFileKeptInPlace() {
  EXPECT_FALSE(DeleteFileW(L"C:\\held.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(MoveFileExW(L"C:\\held.txt", L"C:\\moved.txt", 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(MoveFileExW(L"C:\\other.txt", L"C:\\held.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(W32Files, DeleteAndRenameOfAFileHeldWithoutDeleteSharingFail) {
  drive_.writeFile("held.txt", "held");
  drive_.writeFile("other.txt", "other");
  {
    UniqueFileHandle reader = open(L"C:\\held.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(reader.valid());
    expectHeldFileKeptInPlace();
    EXPECT_EQ(drive_.readFile("held.txt"), "held");
  }
  {
    UniqueFileHandle sharing = open(L"C:\\held.txt", GENERIC_READ, shareAll);
    EXPECT_TRUE(MoveFileExW(L"C:\\other.txt", L"C:\\held.txt", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  }
  EXPECT_EQ(drive_.readFile("held.txt"), "other");
  EXPECT_TRUE(DeleteFileW(L"C:\\held.txt"));
}

// A directory opens only with backup semantics; while a handle holds it without delete sharing it
// can be neither renamed nor removed, and a second opener asking for delete access is refused.
TEST_F(W32Files, ADirectoryHeldWithoutDeleteSharingStaysInPlace) {
  auto openDirectory = [](DWORD access, DWORD share, DWORD flags) {
    return UniqueFileHandle(CreateFileW(L"C:\\held", access, share, nullptr, OPEN_EXISTING, flags, nullptr));
  };
  drive_.makeDirectory("held");
  EXPECT_FALSE(openDirectory(FILE_LIST_DIRECTORY, shareAll, FILE_ATTRIBUTE_NORMAL).valid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  struct Row {
    DWORD share;
    bool kept;
  } rows[] = {{FILE_SHARE_READ | FILE_SHARE_WRITE, true}, {shareAll, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.share);
    drive_.makeDirectory("held");
    UniqueFileHandle holder = openDirectory(FILE_LIST_DIRECTORY, row.share, FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_TRUE(holder.valid()) << GetLastError();
    EXPECT_EQ(openDirectory(DELETE, shareAll, FILE_FLAG_BACKUP_SEMANTICS).valid(), !row.kept);
    EXPECT_EQ(MoveFileExW(L"C:\\held", L"C:\\moved", 0) != FALSE, !row.kept);
    if (row.kept) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
      EXPECT_FALSE(RemoveDirectoryW(L"C:\\held"));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
      EXPECT_TRUE(drive_.exists("held"));
    } else {
      EXPECT_TRUE(RemoveDirectoryW(L"C:\\moved"));
    }
    holder.reset();
    RemoveDirectoryW(L"C:\\held");
  }
}

// Another process that merely reads the file keeps a lock on it: an advisory flock() of the whole
// file, or read locks on every byte from the share markers up. Opens, deletes and renames that
// sharing governs fail at once, as Windows refuses a conflicting open, and never wait for it.
struct ForeignLock {
  const char* name;
  bool wholeFile;  // flock(); else fcntl() read locks far beyond the data
};

class HeldByAnotherProcess : public W32Files, public ::testing::WithParamInterface<ForeignLock> {
 protected:
  // Starts the holder and returns once it has its lock; it lets go after holdSeconds.
  void hold(const std::string& hostPath) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    holder_ = fork();
    ASSERT_GE(holder_, 0);
    if (holder_ == 0) {
      int fd = ::open(hostPath.c_str(), O_RDONLY);
      bool locked = false;
      if (fd >= 0 && GetParam().wholeFile) {
        locked = flock(fd, LOCK_EX) == 0;
      } else if (fd >= 0) {
        struct flock all = {};
        all.l_type = F_RDLCK;
        all.l_whence = SEEK_SET;
        all.l_start = static_cast<off_t>(1) << 62;
        all.l_len = 0;
        locked = fcntl(fd, F_OFD_SETLK, &all) == 0;
      }
      char said = locked ? 'y' : 'n';
      if (write(ready[1], &said, 1) != 1) _exit(1);
      sleep(holdSeconds);
      _exit(0);
    }
    close(ready[1]);
    char said = 0;
    ASSERT_EQ(read(ready[0], &said, 1), 1);
    close(ready[0]);
    ASSERT_EQ(said, 'y') << "the holder could not take its lock";
  }

  void letGo() {
    if (holder_ > 0) {
      kill(holder_, SIGKILL);
      waitpid(holder_, nullptr, 0);
    }
    holder_ = -1;
  }

  void TearDown() override { letGo(); }

  static constexpr unsigned holdSeconds = 20;
  pid_t holder_ = -1;
};

TEST_P(HeldByAnotherProcess, ConflictingCallsFailAtOnce) {
  drive_.writeFile("held.txt", "held");
  drive_.writeFile("other.txt", "other");
  hold(drive_.host("held.txt"));
  auto started = std::chrono::steady_clock::now();

  UniqueFileHandle unshared = open(L"C:\\held.txt", readWrite, 0);
  EXPECT_FALSE(unshared.valid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  expectHeldFileKeptInPlace();
  UniqueFileHandle attributesOnly = open(L"C:\\held.txt", FILE_READ_ATTRIBUTES, 0, OPEN_EXISTING);
  EXPECT_TRUE(attributesOnly.valid());  // sharing does not govern it
  // Generous: a call that waited for the holder would return only after its 20 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(drive_.readFile("held.txt"), "held");

  letGo();
  EXPECT_TRUE(open(L"C:\\held.txt", readWrite, 0).valid()) << "the refusals came from the holder's lock";
}

INSTANTIATE_TEST_SUITE_P(Locks, HeldByAnotherProcess,
                         ::testing::Values(ForeignLock{"flock", true}, ForeignLock{"markers", false}),
                         [](const ::testing::TestParamInfo<ForeignLock>& info) { return std::string(info.param.name); });

TEST_F(W32Files, RenameWithoutReplaceNeverOverwrites) {
  drive_.writeFile("a.txt", "a");
  drive_.writeFile("b.txt", "b");
  EXPECT_FALSE(MoveFileExW(L"C:\\a.txt", L"C:\\B.TXT", MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(drive_.readFile("b.txt"), "b");
  EXPECT_TRUE(MoveFileExW(L"C:\\a.txt", L"C:\\c.txt", MOVEFILE_WRITE_THROUGH));
  EXPECT_FALSE(drive_.exists("a.txt"));
  EXPECT_EQ(drive_.readFile("c.txt"), "a");
  EXPECT_FALSE(MoveFileExW(L"C:\\a.txt", L"C:\\d.txt", 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A read-only file can be read and renamed, never written, emptied, deleted or replaced, and
// that binds root as well. Its attribute goes with it to its new name.
TEST_F(W32Files, ReadOnlyAttributeRefusesWritesAndDeletesButNotRenames) {
  drive_.writeFile("file.bin", "data");
  drive_.writeFile("other.bin", "other");
  ASSERT_TRUE(SetFileAttributesW(L"C:\\file.bin", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(L"C:\\file.bin"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);

  struct OpenCase {
    DWORD access, disposition;
    bool opens;
  };
  const OpenCase opens[] = {
      {GENERIC_READ, OPEN_EXISTING, true},           {FILE_READ_ATTRIBUTES, OPEN_EXISTING, true},
      {GENERIC_WRITE, OPEN_EXISTING, false},         {readWrite, OPEN_ALWAYS, false},
      {FILE_APPEND_DATA, OPEN_EXISTING, false},      {GENERIC_WRITE, TRUNCATE_EXISTING, false},
      {GENERIC_READ, CREATE_ALWAYS, false},
  };
  for (const OpenCase& c : opens) {
    SCOPED_TRACE(testing::Message() << std::hex << c.access << " disposition " << c.disposition);
    SetLastError(0);
    UniqueFileHandle file = open(L"C:\\file.bin", c.access, FILE_SHARE_READ, c.disposition);
    EXPECT_EQ(file.valid(), c.opens);
    if (!c.opens) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    if (c.opens && c.access == GENERIC_READ) {
      BY_HANDLE_FILE_INFORMATION information;
      ASSERT_TRUE(GetFileInformationByHandle(file.get(), &information));
      EXPECT_EQ(information.dwFileAttributes, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    }
  }
  EXPECT_EQ(drive_.readFile("file.bin"), "data");

  EXPECT_FALSE(DeleteFileW(L"C:\\file.bin"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(SetFileAttributesW(L"C:\\other.bin", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(MoveFileExW(L"C:\\file.bin", L"C:\\other.bin", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(drive_.readFile("other.bin"), "other");

  ASSERT_TRUE(MoveFileExW(L"C:\\file.bin", L"C:\\moved.bin", MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(GetFileAttributesW(L"C:\\moved.bin"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_FALSE(open(L"C:\\moved.bin", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING).valid());

  ASSERT_TRUE(SetFileAttributesW(L"C:\\moved.bin", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(L"C:\\moved.bin"), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_TRUE(open(L"C:\\moved.bin", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING).valid());
  EXPECT_TRUE(DeleteFileW(L"C:\\moved.bin"));
}

TEST_F(W32Files, NamesAreFoundWhateverTheirCaseAndNewNamesKeepTheirs) {
  drive_.makeDirectory("ProgramData/Quorvane");
  drive_.writeFile("ProgramData/Quorvane/Status.TXT", "x");
  EXPECT_EQ(GetFileAttributesW(L"c:\\programdata\\QUORVANE"), FILE_ATTRIBUTE_DIRECTORY);
  UniqueFileHandle existing = open(L"C:\\PROGRAMDATA\\quorvane\\status.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_TRUE(existing.valid());
  existing.reset();
  EXPECT_TRUE(CreateDirectoryW(L"C:\\programdata\\quorvane\\InstallerCache", nullptr));
  EXPECT_TRUE(drive_.exists("ProgramData/Quorvane/InstallerCache"));
  EXPECT_FALSE(CreateDirectoryW(L"C:\\PROGRAMDATA\\QUORVANE\\installercache", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(MoveFileExW(L"C:\\ProgramData\\Quorvane\\status.txt", L"C:\\ProgramData\\Quorvane\\status.txt", 0));
  EXPECT_TRUE(MoveFileExW(L"C:\\ProgramData\\Quorvane\\Status.TXT", L"C:\\ProgramData\\Quorvane\\status.txt", 0));
  EXPECT_TRUE(drive_.exists("ProgramData/Quorvane/status.txt"));
  EXPECT_FALSE(drive_.exists("ProgramData/Quorvane/Status.TXT"));
  drive_.writeFile("ProgramData/\xc3\x89lan.txt", "x");  // letters beyond ASCII fold as well
  EXPECT_EQ(GetFileAttributesW(L"C:\\ProgramData\\\u00e9LAN.TXT"), FILE_ATTRIBUTE_ARCHIVE);
}

TEST_F(W32Files, MissingPartsGiveTheErrorsOfWindows) {
  drive_.makeDirectory("dir");
  drive_.writeFile("dir/file", "x");
  struct Case {
    const wchar_t* path;
    DWORD error;
  } cases[] = {
      {L"C:\\dir\\absent", ERROR_FILE_NOT_FOUND},     {L"C:\\absent\\file", ERROR_PATH_NOT_FOUND},
      {L"C:\\dir\\file\\below", ERROR_PATH_NOT_FOUND}, {L"D:\\dir\\file", ERROR_PATH_NOT_FOUND},
      {L"C:\\dir\\a<b", ERROR_INVALID_NAME},           {L"\\\\server\\share\\file", ERROR_BAD_NETPATH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(w32::toUtf8(c.path));
    EXPECT_EQ(GetFileAttributesW(c.path), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), c.error);
    UniqueFileHandle file = open(c.path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_FALSE(file.valid());
    EXPECT_EQ(GetLastError(), c.error);
  }
  UniqueFileHandle directory = open(L"C:\\dir", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_FALSE(directory.valid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  UniqueFileHandle exclusive = open(L"C:\\dir\\file", GENERIC_READ, FILE_SHARE_READ, CREATE_NEW);
  EXPECT_FALSE(exclusive.valid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  unsetenv("W32_DRIVE_C");
  EXPECT_EQ(GetFileAttributesW(L"C:\\dir"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(W32Files, LinksReportTheReparsePointAndAreOpenedThemselvesOnRequest) {
  drive_.makeDirectory("target");
  drive_.writeFile("target/file.txt", "x");
  ASSERT_EQ(symlink(drive_.host("target").c_str(), drive_.host("dirlink").c_str()), 0);
  ASSERT_EQ(symlink(drive_.host("target/file.txt").c_str(), drive_.host("filelink").c_str()), 0);
  EXPECT_EQ(GetFileAttributesW(L"C:\\dirlink"), FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(L"C:\\filelink") & FILE_ATTRIBUTE_REPARSE_POINT, FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(GetFileAttributesW(L"C:\\dirlink\\file.txt"), FILE_ATTRIBUTE_ARCHIVE);  // a directory on the way is followed

  UniqueFileHandle linkItself(CreateFileW(L"C:\\filelink", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  ASSERT_TRUE(linkItself.valid());
  BY_HANDLE_FILE_INFORMATION information;
  ASSERT_TRUE(GetFileInformationByHandle(linkItself.get(), &information));
  EXPECT_TRUE(information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  UniqueFileHandle followed = open(L"C:\\filelink", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_TRUE(followed.valid());
  ASSERT_TRUE(GetFileInformationByHandle(followed.get(), &information));
  EXPECT_EQ(information.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(information.nFileSizeLow, 1u);
  EXPECT_EQ(information.nNumberOfLinks, 1u);
  ASSERT_EQ(link(drive_.host("target/file.txt").c_str(), drive_.host("second").c_str()), 0);
  ASSERT_TRUE(GetFileInformationByHandle(followed.get(), &information));
  EXPECT_EQ(information.nNumberOfLinks, 2u);
}

TEST_F(W32Files, ReadWriteAndPointerFollowTheHandle) {
  UniqueFileHandle file = open(L"C:\\data.bin", readWrite, FILE_SHARE_READ);
  ASSERT_TRUE(file.valid());
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(file.get(), "0123456789", 10, &done, nullptr));
  EXPECT_EQ(done, 10u);
  LARGE_INTEGER distance, position;
  distance.QuadPart = 4;
  ASSERT_TRUE(SetFilePointerEx(file.get(), distance, &position, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(file.get()));
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(file.get(), &size));
  EXPECT_EQ(size.QuadPart, 4);
  distance.QuadPart = -5;
  EXPECT_FALSE(SetFilePointerEx(file.get(), distance, &position, FILE_CURRENT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  distance.QuadPart = 1;
  ASSERT_TRUE(SetFilePointerEx(file.get(), distance, &position, FILE_BEGIN));
  char buffer[16] = {};
  ASSERT_TRUE(ReadFile(file.get(), buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "123");
  ASSERT_TRUE(ReadFile(file.get(), buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(done, 0u);  // at the end: success with nothing read
  ASSERT_TRUE(FlushFileBuffers(file.get()));

  UniqueFileHandle reader = open(L"C:\\data.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  EXPECT_FALSE(WriteFile(reader.get(), "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(SetEndOfFile(reader.get()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  HANDLE stale = file.get();
  file.reset();
  EXPECT_FALSE(GetFileSizeEx(stale, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(W32Files, DispositionsCreateTruncateAndReportAnExistingFile) {
  drive_.writeFile("old.txt", "old content");
  UniqueFileHandle always = open(L"C:\\old.txt", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  ASSERT_TRUE(always.valid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  always.reset();
  EXPECT_EQ(drive_.readFile("old.txt"), "");
  UniqueFileHandle fresh = open(L"C:\\fresh.txt", GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
  ASSERT_TRUE(fresh.valid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  UniqueFileHandle absent = open(L"C:\\absent.txt", GENERIC_WRITE, FILE_SHARE_READ, TRUNCATE_EXISTING);
  EXPECT_FALSE(absent.valid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(W32Files, RemoveDirectoryRefusesADirectoryThatStillHoldsEntries) {
  drive_.makeDirectory("full");
  drive_.writeFile("full/file", "x");
  EXPECT_FALSE(RemoveDirectoryW(L"C:\\full"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_FALSE(RemoveDirectoryW(L"C:\\full\\file"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  EXPECT_TRUE(DeleteFileW(L"C:\\FULL\\FILE"));
  EXPECT_TRUE(RemoveDirectoryW(L"C:\\Full"));
  EXPECT_FALSE(drive_.exists("full"));
  EXPECT_FALSE(DeleteFileW(L"C:\\full"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

std::wstring fullPathOf(const wchar_t* path) {
  wchar_t buffer[512];
  DWORD length = GetFullPathNameW(path, 512, buffer, nullptr);
  return std::wstring(buffer, length);
}

// The Wine conformance probe compares most rows with Wine; these are the ones it cannot.
TEST_F(W32Files, FullPathsUseTheWorkingDirectoryOnItsOwnDrive) {
  drive_.makeDirectory("Work/Sub");
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(drive_.host("Work/Sub").c_str()), 0);
  EXPECT_EQ(fullPathOf(L"file.txt"), L"C:\\Work\\Sub\\file.txt");
  EXPECT_EQ(fullPathOf(L"..\\..\\..\\x"), L"C:\\x");
  EXPECT_EQ(fullPathOf(L"C:file.txt"), L"C:\\Work\\Sub\\file.txt");
  EXPECT_EQ(fullPathOf(L"/a/b"), L"C:\\a\\b");
  // Outside drive C: the working directory is on drive Z:, the host's root, which the POSIX platform
  // does not offer: relative and rooted paths never land on C:.
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(fullPathOf(L"file.txt"), L"Z:\\file.txt");
  EXPECT_EQ(fullPathOf(L"\\ProgramData\\Quorvane"), L"Z:\\ProgramData\\Quorvane");
  EXPECT_EQ(fullPathOf(L"C:file.txt"), L"C:\\file.txt");
  drive_.makeDirectory("ProgramData");
  EXPECT_EQ(GetFileAttributesW(L"ProgramData"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_NE(GetFileAttributesW(L"C:\\ProgramData"), INVALID_FILE_ATTRIBUTES);
  ASSERT_EQ(chdir(drive_.host("").c_str()), 0);
  EXPECT_NE(GetFileAttributesW(L"ProgramData"), INVALID_FILE_ATTRIBUTES);
  ASSERT_EQ(chdir(saved), 0);

  // Two calls: the first learns the size with its terminator, the second fills the buffer.
  const wchar_t* path = L"C:\\a\\\\b\\..\\c";
  EXPECT_EQ(GetFullPathNameW(path, 0, nullptr, nullptr), 7u);
  wchar_t buffer[7];
  EXPECT_EQ(GetFullPathNameW(path, 6, buffer, nullptr), 7u);
  LPWSTR filePart = nullptr;
  EXPECT_EQ(GetFullPathNameW(path, 7, buffer, &filePart), 6u);
  EXPECT_EQ(std::wstring(buffer), L"C:\\a\\c");
  EXPECT_EQ(filePart, buffer + 5);
  EXPECT_EQ(GetFullPathNameW(L"", 0, nullptr, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}

// Wine 8.0 takes any length here, so the conformance probe stops at the limit.
TEST_F(W32Files, FullPathsRefuseAPathOverTheLimitHoweverItCollapses) {
  auto collapsing = [](std::size_t length) {
    std::wstring path = L"C:\\ProgramData\\";
    while (path.size() + 5 + 1 <= length) path += L"x\\..\\";
    return path + std::wstring(length - path.size(), L'y');
  };
  wchar_t buffer[512];
  for (std::size_t length : {32767u, 32768u, 33038u}) {
    SCOPED_TRACE(length);
    const std::wstring path = collapsing(length);
    ASSERT_EQ(path.size(), length);
    SetLastError(0);
    DWORD written = GetFullPathNameW(path.c_str(), 512, buffer, nullptr);
    if (length <= 32767) {
      EXPECT_GT(written, 0u);
      EXPECT_EQ(std::wstring(buffer, 16), L"C:\\ProgramData\\y");
    } else {
      EXPECT_EQ(written, 0u);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    }
  }
}

TEST_F(W32Files, DriveTypeFollowsTheConfiguredType) {
  EXPECT_EQ(GetDriveTypeW(L"C:\\"), static_cast<UINT>(DRIVE_FIXED));
  EXPECT_EQ(GetDriveTypeW(L"D:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  setenv("W32_DRIVE_C_TYPE", "removable", 1);
  EXPECT_EQ(GetDriveTypeW(L"c:\\"), static_cast<UINT>(DRIVE_REMOVABLE));
  setenv("W32_DRIVE_C_TYPE", "remote", 1);
  EXPECT_EQ(GetDriveTypeW(L"C:\\"), static_cast<UINT>(DRIVE_REMOTE));
}

}  // namespace
