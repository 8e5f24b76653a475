// Resolution of the cache directory on a fresh drive C: with a real ProgramData folder.
#include "src/cache/cache_layout.h"

#include <acl/libacl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cwctype>
#include <string>

#include "platform/win32.h"
#include "tests/unit/temp_drive.h"
#include "tests/unit/test_source.h"

using namespace quorvane;

namespace {

// The layout of the test source's cache directory, the one place accepted for its digest.
CacheLayout resolveForTheTestSource(const std::wstring& cacheDir, const std::wstring& statusPath) {
  return resolveCacheLayout(cacheDir, statusPath, testSource().expectedDigest);
}

// The table of prepared trees below works on the fixture's members directly.
class CacheLayoutTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "creating Administrators-owned directories needs uid 0";
    drive_.makeDirectory("ProgramData");
  }
  void TearDown() override {
    if (!savedCwd_.empty()) {
      EXPECT_EQ(chdir(savedCwd_.c_str()), 0);
    }
  }

  static std::wstring digest() { return testSource().expectedDigest; }
  static std::wstring cacheDir() { return L"C:\\ProgramData\\Quorvane\\InstallerCache\\" + digest(); }
  static std::wstring statusPath() { return cacheDir() + L"\\status.txt"; }
  std::string hostCache() const { return "ProgramData/Quorvane/InstallerCache/" + w32::toUtf8(digest()); }

  void enter(const std::string& relative) {
    char cwd[4096];
    if (savedCwd_.empty() && getcwd(cwd, sizeof cwd) != nullptr) savedCwd_ = cwd;
    ASSERT_EQ(chdir(drive_.host(relative).c_str()), 0);
  }

  // A directory made by root with nobody else's access, as a previous run leaves it.
  void makeProtected(const std::string& relative) {
    drive_.makeDirectory(relative);
    ASSERT_EQ(chmod(drive_.host(relative).c_str(), 0700), 0);
  }

  TempDrive drive_;
  std::string savedCwd_;
};

TEST_F(CacheLayoutTest, AFirstRunCreatesTheProtectedChainAndFillsTheLayout) {
  const CacheLayout layout = resolveForTheTestSource(cacheDir(), statusPath());
  EXPECT_EQ(layout.cacheDirectory, cacheDir());
  EXPECT_EQ(layout.statusFile, statusPath());
  EXPECT_EQ(layout.payloadPart, cacheDir() + L"\\payload.part");
  EXPECT_EQ(layout.payload7z, cacheDir() + L"\\payload.7z");
  EXPECT_EQ(layout.payloadBin, cacheDir() + L"\\payload.bin");
  EXPECT_EQ(layout.validatorFile, cacheDir() + L"\\validator.txt");
  for (const std::string& relative : {std::string("ProgramData/Quorvane"), std::string("ProgramData/Quorvane/InstallerCache"),
                                      hostCache()}) {
    struct stat info;
    ASSERT_EQ(lstat(drive_.host(relative).c_str(), &info), 0) << relative;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0700u) << relative;
  }
  // The chain a previous run left is accepted as it stands.
  EXPECT_EQ(resolveForTheTestSource(cacheDir(), statusPath()).cacheDirectory, cacheDir());
}

TEST_F(CacheLayoutTest, ADirectoryThatDiffersOnlyInCaseIsAcceptedWithItsLetters) {
  std::wstring upper = cacheDir();
  for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  const CacheLayout layout =
      resolveForTheTestSource(upper, L"c:\\programdata\\quorvane\\installercache\\" + digest() + L"\\STATUS.TXT");
  EXPECT_EQ(layout.cacheDirectory, upper);
  EXPECT_EQ(layout.payloadPart, upper + L"\\payload.part");
  EXPECT_TRUE(drive_.exists("ProgramData/Quorvane/InstallerCache"));
}

TEST_F(CacheLayoutTest, AnyOtherLocationIsRefusedBeforeAnythingIsCreated) {
  drive_.makeDirectory("elsewhere");
  enter("elsewhere");
  const std::wstring refused[] = {
      cacheDir() + L"\\",
      L"D:\\ProgramData\\Quorvane\\InstallerCache\\" + digest(),
      L"Quorvane\\InstallerCache\\" + digest(),  // relative: resolves under C:\elsewhere
      L"C:\\ProgramData\\Quorvane\\InstallerCache\\" + digest().substr(1),
      L"C:\\ProgramData\\Quorvane\\InstallerCache\\" + digest() + L"\\sub",
  };
  for (const std::wstring& directory : refused) {
    EXPECT_FAILURE(resolveForTheTestSource(directory, directory + L"\\status.txt"), ERROR_BAD_PATHNAME);
  }
  EXPECT_FALSE(drive_.exists("ProgramData/Quorvane"));
  EXPECT_FAILURE(resolveForTheTestSource(L"", statusPath()), ERROR_INVALID_NAME);
}

TEST_F(CacheLayoutTest, TheStatusPathMustNameTheCacheDirectorysStatusFile) {
  resolveForTheTestSource(cacheDir(), statusPath());
  enter(hostCache());
  EXPECT_EQ(resolveForTheTestSource(cacheDir(), L"status.txt").statusFile, L"status.txt");
  for (const std::wstring& status : {std::wstring(L"..\\status.txt"), cacheDir() + L"\\status.tmp",
                                     cacheDir() + L"\\status.txt\\", std::wstring(L"D:status.txt")}) {
    SCOPED_TRACE(w32::toUtf8(status));
    EXPECT_FAILURE(resolveForTheTestSource(cacheDir(), status), ERROR_BAD_PATHNAME);
  }
}

TEST_F(CacheLayoutTest, ARemovableOrRemoteDriveIsRefused) {
  for (const char* type : {"removable", "remote"}) {
    setenv("W32_DRIVE_C_TYPE", type, 1);
    EXPECT_FAILURE(resolveForTheTestSource(cacheDir(), statusPath()), ERROR_BAD_PATHNAME);
  }
  EXPECT_FALSE(drive_.exists("ProgramData/Quorvane"));
}

TEST_F(CacheLayoutTest, AMissingProgramDataOrDriveIsReported) {
  std::filesystem::remove(drive_.host("ProgramData"));
  EXPECT_FAILURE(resolveForTheTestSource(cacheDir(), statusPath()), ERROR_FILE_NOT_FOUND);
  unsetenv("W32_DRIVE_C");
  EXPECT_FAILURE(resolveForTheTestSource(cacheDir(), statusPath()), ERROR_PATH_NOT_FOUND);
}

// Directories that others may write into or that are not what they seem: each is refused with
// (5, 5) and nothing is created below it.
TEST_F(CacheLayoutTest, DirectoriesOthersControlOrThatAreNotRealAreRefused) {
  struct Case {
    const char* name;
    std::function<void(CacheLayoutTest&)> prepare;
  } cases[] = {
      {"Quorvane writable by others",
       [](CacheLayoutTest& t) {
         t.drive_.makeDirectory("ProgramData/Quorvane");
         chmod(t.drive_.host("ProgramData/Quorvane").c_str(), 0777);
       }},
      {"Quorvane writable by its group",
       [](CacheLayoutTest& t) {
         t.drive_.makeDirectory("ProgramData/Quorvane");
         chmod(t.drive_.host("ProgramData/Quorvane").c_str(), 0770);
       }},
      {"a POSIX ACL entry lets a group write",
       [](CacheLayoutTest& t) {
         t.makeProtected("ProgramData/Quorvane");
         acl_t acl = acl_from_text("u::rwx,g::---,o::---,g:65534:rwx,m::rwx");
         acl_set_file(t.drive_.host("ProgramData/Quorvane").c_str(), ACL_TYPE_ACCESS, acl);
         acl_free(acl);
       }},
      {"InstallerCache owned by another user",
       [](CacheLayoutTest& t) {
         t.makeProtected("ProgramData/Quorvane");
         t.makeProtected("ProgramData/Quorvane/InstallerCache");
         chown(t.drive_.host("ProgramData/Quorvane/InstallerCache").c_str(), spareUid, spareGid);
       }},
      {"a file named Quorvane",
       [](CacheLayoutTest& t) { t.drive_.writeFile("ProgramData/Quorvane", "not a directory"); }},
      {"a link to a protected directory at InstallerCache",
       [](CacheLayoutTest& t) {
         t.makeProtected("ProgramData/Quorvane");
         t.makeProtected("hidden");
         symlink(t.drive_.host("hidden").c_str(), t.drive_.host("ProgramData/Quorvane/InstallerCache").c_str());
       }},
      {"a link to a protected directory at the digest directory",
       [](CacheLayoutTest& t) {
         t.makeProtected("ProgramData/Quorvane");
         t.makeProtected("ProgramData/Quorvane/InstallerCache");
         t.makeProtected("hidden");
         symlink(t.drive_.host("hidden").c_str(), t.drive_.host(t.hostCache()).c_str());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(drive_.host("ProgramData/Quorvane"));
    std::filesystem::remove_all(drive_.host("hidden"));
    c.prepare(*this);
    EXPECT_FAILURE(resolveForTheTestSource(cacheDir(), statusPath()), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(drive_.exists("hidden/" + w32::toUtf8(digest())));
  }
}

TEST_F(CacheLayoutTest, ReadAndExecuteForOthersIsAccepted) {
  drive_.makeDirectory("ProgramData/Quorvane/InstallerCache");
  chmod(drive_.host("ProgramData/Quorvane").c_str(), 0755);
  chmod(drive_.host("ProgramData/Quorvane/InstallerCache").c_str(), 0755);
  EXPECT_EQ(resolveForTheTestSource(cacheDir(), statusPath()).cacheDirectory, cacheDir());
}

TEST_F(CacheLayoutTest, AUserWithoutUidZeroCannotCreateTheChain) {
  ASSERT_EQ(chmod(drive_.host().c_str(), 0755), 0);
  ASSERT_EQ(chmod(drive_.host("ProgramData").c_str(), 0777), 0);
  int outcome = runInChild([] {
    if (setgid(spareGid) != 0 || setuid(spareUid) != 0) return 10;
    Failure failure = failureOf([] { resolveForTheTestSource(cacheDir(), statusPath()); });
    if (failure.category != FailureCategory::Local) return 11;
    return failure.code == ERROR_INVALID_OWNER ? 0 : 12;
  });
  EXPECT_EQ(outcome, 0);
  EXPECT_FALSE(drive_.exists("ProgramData/Quorvane"));
}

}  // namespace
