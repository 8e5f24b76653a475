// Paths never lead out of the directory that is drive C:. A component "..." loses one trailing
// dot in the full-path form and became "..", which the lookup then took as the host's parent
// directory (found by the full_path fuzz target).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/posix/kernel/wide_text.h"
#include "platform/win32.h"
#include "tests/unit/temp_drive.h"

using namespace quorvane;

namespace {

class DriveContainment : public ::testing::Test {
 protected:
  TempDrive drive;
  std::string sibling = drive.host() + "-outside";

  void SetUp() override {
    std::filesystem::create_directory(sibling);
    std::ofstream(sibling + "/secret.txt") << "not on drive C:";
  }
  void TearDown() override { std::filesystem::remove_all(sibling); }

  // C:\...\<sibling>\<name>: one level above the drive's directory if "..." were taken as "..".
  std::wstring besideTheDrive(const std::string& name) const {
    std::string leaf = std::filesystem::path(sibling).filename().string();
    return w32::fromUtf8("C:\\...\\" + leaf + "\\" + name);
  }
};

TEST_F(DriveContainment, ADotDotLeftByTheFullPathFormIsNoWayOut) {
  // An invalid name, as Wine answers for C:\...\windows.
  EXPECT_EQ(GetFileAttributesW(besideTheDrive("secret.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
  EXPECT_EQ(GetFileAttributesW(L"C:\\...\\"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
  HANDLE file = CreateFileW(besideTheDrive("planted.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(file, INVALID_HANDLE_VALUE);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  EXPECT_FALSE(std::filesystem::exists(sibling + "/planted.txt"));
  EXPECT_FALSE(CreateDirectoryW(L"C:\\...\\made-outside", nullptr));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(drive.host()).parent_path() / "made-outside"));
}

TEST_F(DriveContainment, NamesWithDotsStillResolveInsideTheDrive) {
  drive.makeDirectory("a/b");
  drive.writeFile("a/b/c.txt", "x");
  EXPECT_NE(GetFileAttributesW(L"C:\\a\\.\\b\\..\\b\\c.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW(L"C:\\..\\..\\a\\b"), INVALID_FILE_ATTRIBUTES);  // the root has no parent
}

}  // namespace
