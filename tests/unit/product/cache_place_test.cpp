// The cache's place under the machine's ProgramData folder, as the fetcher and its callers both
// compose it.
#include "src/cache/cache_place.h"

#include <gtest/gtest.h>

#include "tests/unit/temp_drive.h"

using namespace quorvane;

namespace {

TEST(CachePlaceTest, NamesEachFolderOfTheChainUnderProgramData) {
  TempDrive drive;
  drive.makeDirectory("ProgramData");
  const std::wstring digest = L"0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";

  std::optional<CachePlacePaths> place = cachePlaceFor(digest);
  ASSERT_TRUE(place.has_value());
  EXPECT_EQ(place->programData, L"C:\\ProgramData");
  EXPECT_EQ(place->companyFolder, L"C:\\ProgramData\\Quorvane");
  EXPECT_EQ(place->storeFolder, L"C:\\ProgramData\\Quorvane\\InstallerCache");
  EXPECT_EQ(place->cacheDirectory, L"C:\\ProgramData\\Quorvane\\InstallerCache\\" + digest);  // digits as given
}

TEST(CachePlaceTest, IsNothingWhenTheSystemNamesNoProgramData) {
  unsetenv("W32_DRIVE_C");  // no drive C:, so no ProgramData folder
  EXPECT_FALSE(cachePlaceFor(L"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef").has_value());
}

}  // namespace
