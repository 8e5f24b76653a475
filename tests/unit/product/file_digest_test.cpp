// The payload digest on real files: the built-in qf-small payload (1 MiB, an exact multiple of
// the 128 KiB block), the same size with other bytes, sizes one byte off, and cancellation.
#include "src/integrity/file_digest.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "src/base/cancel_signal.h"
#include "src/base/failure.h"
#include "tests/unit/test_source.h"

using namespace quorvane;

namespace {

namespace fs = std::filesystem;

// The step that the download run gives the digest.
void pollCancelEachBlock(std::uint64_t) { pollCancel(); }

FileDigest digestOf(const std::wstring& path) {
  return computeFileDigest(path, testSource().expectedSize, pollCancelEachBlock);
}

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A text field of the build's description of qf-small: its payload file and that file's digest.
std::string describedField(const std::string& name) {
  const char* buildDir = std::getenv("QUORVANE_BUILD_DIR");
  if (buildDir == nullptr) return std::string();
  std::string description = readBytes(fs::path(buildDir) / "variants" / "qf-small.json");
  const std::string key = "\"" + name + "\": \"";
  std::size_t start = description.find(key);
  if (start == std::string::npos) return std::string();
  start += key.size();
  return description.substr(start, description.find('"', start) - start);
}

class FileDigestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Use the drive of the run if there is one, so that every test of the binary sees one C:.
    if (std::getenv("W32_DRIVE_C") == nullptr) {
      static const std::string root = fs::temp_directory_path() / ("digest-drive-" + std::to_string(getpid()));
      setenv("W32_DRIVE_C", root.c_str(), 0);
    }
    directory = fs::path(std::getenv("W32_DRIVE_C")) / "digest-test";
    fs::create_directories(directory);
    payload = readBytes(describedField("payload"));
    const std::string digest = describedField("digest");
    payloadDigest.assign(digest.begin(), digest.end());
  }

  void TearDown() override {
    if (cancelEvent != nullptr) {
      cancelSignal().close();
      CloseHandle(cancelEvent);
    }
  }

  // Writes the bytes and returns the file's path on drive C:.
  std::wstring place(const std::string& name, const std::string& bytes) {
    std::ofstream(directory / name, std::ios::binary | std::ios::trunc) << bytes;
    return L"C:\\digest-test\\" + std::wstring(name.begin(), name.end());
  }

  void signalCancel() {
    std::wstring name = L"Local\\QuorvaneDownloadCancel-" + std::to_wstring(getpid()) + L"0d16";
    cancelEvent = CreateEventW(nullptr, TRUE, TRUE, name.c_str());
    ASSERT_NE(cancelEvent, nullptr);
    openCancelEvent(name);
  }

  static inline fs::path directory;
  static inline std::string payload;
  static inline std::wstring payloadDigest;
  HANDLE cancelEvent = nullptr;
};

TEST_F(FileDigestTest, DigestOfTheBuiltInPayloadIsTheExpectedOne) {
  ASSERT_EQ(payload.size(), 1048576u) << "QUORVANE_BUILD_DIR must point at the build";
  ASSERT_EQ(payload.size() % 131072, 0u);
  FileDigest digest = digestOf(place("payload.7z", payload));
  EXPECT_EQ(digest, payloadDigest);
  EXPECT_TRUE(digestMatches(digest, payloadDigest));
}

// The step comes before the first block and after each block, with that block's bytes: all of
// the file, in 128 KiB blocks.
TEST_F(FileDigestTest, TheStepSeesEveryBlockOnce) {
  ASSERT_EQ(payload.size(), 1048576u) << "QUORVANE_BUILD_DIR must point at the build";
  std::vector<std::uint64_t> steps;
  FileDigest digest = computeFileDigest(place("stepped.7z", payload), testSource().expectedSize,
                                        [&](std::uint64_t blockBytes) { steps.push_back(blockBytes); });
  EXPECT_EQ(digest, payloadDigest);
  std::vector<std::uint64_t> expected(1 + payload.size() / 131072, 131072);
  expected.front() = 0;
  EXPECT_EQ(steps, expected);
}

TEST_F(FileDigestTest, SameSizeOtherBytesGivesAnotherLowercaseDigest) {
  ASSERT_FALSE(payload.empty());
  std::string changed = payload;
  changed[changed.size() - 1] ^= 0x01;  // the last byte of the last full block
  FileDigest digest = digestOf(place("changed.7z", changed));
  ASSERT_EQ(digest.size(), 64u);
  EXPECT_EQ(digest.find_first_not_of(L"0123456789abcdef"), std::wstring::npos);
  EXPECT_NE(digest, payloadDigest);
  EXPECT_FALSE(digestMatches(digest, payloadDigest));
}

TEST_F(FileDigestTest, SizeOneByteOffGivesTheEmptyDigestWithoutReading) {
  ASSERT_FALSE(payload.empty());
  // With cancellation requested, any read would be preceded by a poll that raises.
  signalCancel();
  for (const std::string& bytes : {payload.substr(1), payload + "x", std::string()}) {
    FileDigest digest = digestOf(place("off.7z", bytes));
    EXPECT_TRUE(digest.empty()) << bytes.size() << " bytes";
    EXPECT_FALSE(digestMatches(digest, payloadDigest));
  }
}

TEST_F(FileDigestTest, CancellationEndsTheComputationBeforeTheFirstBlock) {
  ASSERT_FALSE(payload.empty());
  std::wstring path = place("cancelled.7z", payload);
  signalCancel();
  try {
    digestOf(path);
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.category, FailureCategory::Cancelled);
    EXPECT_EQ(failure.code, 1223);
  }
}

TEST_F(FileDigestTest, MissingFileOrDirectoryIsALocalFailure) {
  struct Case {
    std::wstring path;
    std::int32_t code;
  };
  fs::create_directories(directory / "a-directory");
  for (const Case& c : {Case{L"C:\\digest-test\\absent.7z", 2}, Case{L"C:\\digest-test\\a-directory", 5}}) {
    try {
      digestOf(c.path);
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.category, FailureCategory::Local);
      EXPECT_EQ(failure.code, c.code);
    }
  }
}

TEST(DigestMatchesTest, WholeStringsWithoutRegardToLetterCase) {
  const std::wstring& expected = testSource().expectedDigest;
  std::wstring upper = expected;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  std::wstring otherDigit = expected;
  otherDigit[10] = otherDigit[10] == L'0' ? L'1' : L'0';
  struct Case {
    std::wstring digest;
    bool matches;
  };
  const Case cases[] = {
      {expected, true},           {upper, true},
      {L"", false},               {expected.substr(0, 63), false},
      {expected + L"0", false},   {otherDigit, false},
      {expected.substr(0, 63) + L"\u0100", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(digestMatches(c.digest, expected), c.matches) << c.digest.size() << " characters";
  }
}

}  // namespace
