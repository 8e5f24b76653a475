#include "src/transfer/segment_plan.h"

#include <gtest/gtest.h>

#include <string>

#include "src/cache/cache_files.h"

using namespace quorvane;

namespace {

static_assert(segmentCount == 4, "the sizes below are cut in four");

struct PlanCase {
  std::uint64_t size;
  std::uint64_t quarter;     // length of the first three segments
  std::uint64_t lastLength;  // length of the fourth
};

class SegmentPlanTest : public testing::TestWithParam<PlanCase> {};

TEST_P(SegmentPlanTest, CoversThePayloadInFourAdjacentSegments) {
  const PlanCase& c = GetParam();
  const auto plan = planSegments(c.size);
  EXPECT_EQ(plan[0].first, 0u);
  for (std::size_t i = 0; i + 1 < segmentCount; ++i) {
    EXPECT_EQ(plan[i].length(), c.quarter) << "segment " << i;
    EXPECT_EQ(plan[i + 1].first, plan[i].last + 1) << "segment " << i + 1;
  }
  EXPECT_EQ(plan.back().length(), c.lastLength);
  EXPECT_EQ(plan.back().last, c.size - 1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SegmentPlanTest,
                         testing::Values(PlanCase{8388608, 2097152, 2097152},
                                         PlanCase{8388609, 2097153, 2097150},
                                         PlanCase{8388610, 2097153, 2097151},
                                         PlanCase{8388611, 2097153, 2097152},
                                         // Above 4 GiB, so that no 32-bit arithmetic survives.
                                         PlanCase{10737418241, 2684354561, 2684354558},
                                         PlanCase{18446744073709551615u, 4611686018427387904u,
                                                  4611686018427387903u}));

// Whatever the count: adjacent segments from byte 0 to the last byte, all as long as the first but
// the last, which is not empty and not longer.
TEST(SegmentPlanTest, AnyCountCoversThePayloadInEqualSharesAndARemainder) {
  for (const std::uint64_t size : {8388608ull, 8388609ull, 8388615ull, 10737418241ull, 18446744073709551615ull}) {
    const auto plan = planSegments(size);
    EXPECT_EQ(plan.front().first, 0u) << size;
    EXPECT_EQ(plan.back().last, size - 1) << size;
    for (std::size_t i = 0; i + 1 < segmentCount; ++i) {
      EXPECT_EQ(plan[i + 1].first, plan[i].last + 1) << size << " segment " << i + 1;
      EXPECT_EQ(plan[i].length(), plan.front().length()) << size << " segment " << i;
    }
    EXPECT_GE(plan.back().last, plan.back().first) << size;
    EXPECT_LE(plan.back().length(), plan.front().length()) << size;
    EXPECT_GT(plan.back().length() + segmentCount, plan.front().length()) << size;
  }
}

TEST(SegmentPlanTest, EightMebibytesAreFourQuartersOfTwoMebibytes) {
  const auto plan = planSegments(8388608);
  const std::uint64_t expected[4][2] = {
      {0, 2097151}, {2097152, 4194303}, {4194304, 6291455}, {6291456, 8388607}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(plan[i].first, expected[i][0]);
    EXPECT_EQ(plan[i].last, expected[i][1]);
  }
}

// One name for each segment, its index in decimal: the cleanup and the workers find the files by it.
TEST(SegmentPartNamesTest, OneDecimalNamePerSegment) {
  ASSERT_EQ(CacheFile::segmentParts.size(), segmentCount);
  for (std::size_t i = 0; i < segmentCount; ++i) {
    EXPECT_EQ(std::wstring(CacheFile::segmentParts[i]), L"segment-" + std::to_wstring(i) + L".part") << i;
  }
  EXPECT_EQ(std::wstring(CacheFile::detail::segmentPartName(1234567890).data()), L"segment-1234567890.part");
  EXPECT_EQ(std::wstring(CacheFile::detail::segmentPartName(SIZE_MAX).data()),
            L"segment-" + std::to_wstring(SIZE_MAX) + L".part");
}

const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(SegmentManifestTest, FiveLinesWithoutFinalLineFeed) {
  EXPECT_EQ(buildSegmentManifest(digest, 8388611, "\"v1\""),
            "FAC_SEGMENTS_V1\n" + digest + "\n8388611\n4\n\"v1\"");
}

TEST(SegmentManifestTest, LengthIsEightyFourPlusDigitsPlusValidator) {
  const struct {
    std::uint64_t size;
    std::size_t digits;
    std::string validator;
  } cases[] = {
      {8388608, 7, "\"abc\""},
      {67108864, 8, "Tue, 15 Nov 1994 12:45:26 GMT"},
      {18446744073709551615u, 20, std::string(1024, 'x')},
  };
  for (const auto& c : cases) {
    const std::string manifest = buildSegmentManifest(digest, c.size, c.validator);
    EXPECT_EQ(manifest.size(), 84 + c.digits + c.validator.size()) << c.size;
    EXPECT_EQ(manifest.compare(manifest.size() - c.validator.size(), c.validator.size(), c.validator), 0);
    EXPECT_EQ(manifest.find('\r'), std::string::npos);
  }
}

}  // namespace
