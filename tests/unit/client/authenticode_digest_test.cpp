// The callers' pin of the fetcher on the images of tests/cases/pe_images.py, which the build
// writes with the Python implementation's answer for each: the C++ one gives the same digest for
// every well-formed image and refuses every malformed one. And the sentence that names the pins.
#include "tools/installer-client/authenticode_digest.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "src/base/unique_owner.h"
#include "src/integrity/file_digest.h"
#include "tools/installer-client/trusted_fetcher.h"

using namespace quorvane;

namespace {

namespace fs = std::filesystem;

struct ImageCase {
  std::string name;
  std::string pythonAnswer;  // the pin, or "refused"
};

class AuthenticodeDigestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("W32_DRIVE_C") == nullptr) {
      static const std::string root = fs::temp_directory_path() / ("pin-drive-" + std::to_string(getpid()));
      setenv("W32_DRIVE_C", root.c_str(), 0);
    }
    drive = fs::path(std::getenv("W32_DRIVE_C")) / "pin-test";
    fs::create_directories(drive);
  }

  // The build's case folder: written by tests/cases/pe_images.py beside the unit tests.
  static fs::path casesFolder() {
    const char* buildDir = std::getenv("QUORVANE_BUILD_DIR");
    return fs::path(buildDir == nullptr ? "" : buildDir) / "cases" / "pe_images";
  }

  static std::vector<ImageCase> cases() {
    std::vector<ImageCase> read;
    std::ifstream index(casesFolder() / "index.txt");
    for (ImageCase row; index >> row.name >> row.pythonAnswer;) read.push_back(row);
    return read;
  }

  // The case's image, placed on drive C: and opened as the callers open the fetcher.
  static UniqueFileHandle open(const std::string& name) {
    fs::copy_file(casesFolder() / (name + ".exe"), drive / (name + ".exe"), fs::copy_options::overwrite_existing);
    std::wstring path = L"C:\\pin-test\\" + std::wstring(name.begin(), name.end()) + L".exe";
    return UniqueFileHandle(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  }

  static std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

  static inline fs::path drive;
};

TEST_F(AuthenticodeDigestTest, GivesThePythonImplementationsAnswerForEveryImage) {
  const std::vector<ImageCase> rows = cases();
  ASSERT_GE(rows.size(), 20u) << "no case index in " << casesFolder() << ": QUORVANE_BUILD_DIR must name the build";
  std::size_t refused = 0;
  for (const ImageCase& row : rows) {
    UniqueFileHandle file = open(row.name);
    ASSERT_TRUE(file.valid()) << row.name;
    const std::string digest = narrow(computeAuthenticodeDigest(file.get()));
    EXPECT_EQ(digest.empty() ? "refused" : digest, row.pythonAnswer) << row.name;
    if (row.pythonAnswer == "refused") ++refused;
  }
  EXPECT_GE(refused, 15u);  // the malformed forms are in the table
}

TEST_F(AuthenticodeDigestTest, TheFetcherPinIsTheAuthenticodeDigestOfAProgramAndThePlainDigestOfAnyOtherFile) {
  UniqueFileHandle signedImage = open("signed");
  UniqueFileHandle unsignedImage = open("unsigned");
  ASSERT_TRUE(signedImage.valid() && unsignedImage.valid());
  const std::wstring pin = computeFetcherPin(signedImage.get());
  EXPECT_EQ(pin.size(), 64u);
  EXPECT_EQ(pin, computeFetcherPin(unsignedImage.get()));
  EXPECT_NE(pin, computeDigestOfOpenFile(signedImage.get(), [](std::uint64_t) {}));
  // A malformed program has no pin, even though it has a SHA-256.
  UniqueFileHandle malformed = open("certificate-table-not-at-end");
  EXPECT_EQ(computeFetcherPin(malformed.get()), L"");
  UniqueFileHandle noProgram = open("no-mz");
  const std::wstring plain = computeDigestOfOpenFile(noProgram.get(), [](std::uint64_t) {});
  EXPECT_EQ(computeFetcherPin(noProgram.get()), plain);
}

TEST(FetcherRefusalTest, NamesTheBeginningsOfTheFoundAndTheExpectedPin) {
  const std::wstring expected = L"bb5fad33e1cb56d10df2747aa8c0f4dc4d13bf56393757bed1b5e03569c418d3";
  const std::wstring found = L"0123456789abcdeffedcba98765432100123456789abcdeffedcba9876543210";
  EXPECT_EQ(describeRefusal(FetcherRefusal::NotTheBuiltFetcher, {expected, found}),
            "The fetcher was not started: it is not the quorvane-fetch.exe that this setup was built with (its pin "
            "begins 0123456789abcdef; this setup starts only the one whose pin begins bb5fad33e1cb56d1). Put the "
            "quorvane-fetch.exe that came with it in a folder that only administrators can change, such as Program "
            "Files.");
  EXPECT_EQ(describeRefusal(FetcherRefusal::NotTheBuiltFetcher, {expected, L""}),
            "The fetcher was not started: it is not the quorvane-fetch.exe that this setup was built with (it is not "
            "a well-formed Windows program, so it has no pin; this setup starts only the one whose pin begins "
            "bb5fad33e1cb56d1). Put the quorvane-fetch.exe that came with it in a folder that only administrators "
            "can change, such as Program Files.");
}

}  // namespace
