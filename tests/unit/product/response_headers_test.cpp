// The strict parsers of response headers and the validator rules. The unit tests are built
// with a payload of 1048576 bytes.
#include "src/transport/response_headers.h"

#include <gtest/gtest.h>

#include <string>

#include "src/base/printable_ascii.h"
#include "tests/unit/test_source.h"
#include "src/transport/entity_validator.h"

using namespace quorvane;

namespace {

const std::wstring size = std::to_wstring(1048576);

struct DecimalCase {
  const wchar_t* text;
  bool ok;
  std::uint64_t value;
};

TEST(ParseDecimalU64Test, Table) {
  ASSERT_EQ(testSource().expectedSize, 1048576u);
  const DecimalCase cases[] = {
      {L"0", true, 0},
      {L"00100", true, 100},
      {L"18446744073709551615", true, 18446744073709551615ull},
      {L"018446744073709551615", true, 18446744073709551615ull},
      {L"18446744073709551616", false, 0},
      {L"99999999999999999999", false, 0},
      {L"", false, 0},
      {L"+1", false, 0},
      {L"-1", false, 0},
      {L"1 ", false, 0},
      {L" 1", false, 0},
      {L"1a", false, 0},
      {L"\x0661", false, 0},  // a digit of another script
  };
  for (const DecimalCase& c : cases) {
    std::uint64_t value = 7;
    EXPECT_EQ(parseDecimalU64(c.text, value), c.ok) << std::wstring(c.text).size();
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
}

struct RangeCase {
  std::wstring text;
  std::uint64_t expectedFirst;
  bool ok;
  std::uint64_t last;
};

TEST(ParseContentRangeTest, Table) {
  const RangeCase cases[] = {
      {L"bytes 100-199/" + size, 100, true, 199},
      {L"bytes 100-199/" + size, 101, false, 0},
      {L"bytes 0-0/" + size, 0, true, 0},
      {L"bytes 0-1048575/" + size, 0, true, 1048575},
      {L"bytes 0-99/" + size, 0, true, 99},  // short ranges are the body loop's business
      {L"bytes */" + size, 0, false, 0},
      {L"bytes 0-99/*", 0, false, 0},
      {L"Bytes 0-99/" + size, 0, true, 99},  // the unit's letters in any case
      {L"BYTES 0-0/" + size, 0, true, 0},
      {L"bYtEs 100-199/" + size, 100, true, 199},
      {L"byte 0-99/" + size, 0, false, 0},
      {L"bits 0-99/" + size, 0, false, 0},
      {L"\u212Aytes 0-99/" + size, 0, false, 0},  // only ASCII letters fold (no Kelvin sign)
      {L"bytes  0-99/" + size, 0, false, 0},
      {L"bytes 0 -99/" + size, 0, false, 0},
      {L"bytes 0- 99/" + size, 0, false, 0},
      {L"bytes 0-99/1048577", 0, false, 0},
      {L"bytes 0-99/ " + size, 0, false, 0},
      {L"bytes 0-1048576/" + size, 0, false, 0},
      {L"bytes 200-199/" + size, 200, false, 0},
      {L"bytes 0-99", 0, false, 0},
      {L"bytes 099", 0, false, 0},
      {L"bytes", 0, false, 0},
      {L"", 0, false, 0},
      {L"bytes 00-099/0" + size, 0, true, 99},
  };
  for (const RangeCase& c : cases) {
    std::uint64_t last = 7;
    EXPECT_EQ(parseContentRange(c.text, c.expectedFirst, testSource().expectedSize, last), c.ok) << c.text.size();
    if (c.ok) {
      EXPECT_EQ(last, c.last);
    }
  }
}

TEST(ToPrintableAsciiTest, DropsTheWholeValue) {
  EXPECT_EQ(toPrintableAscii(L"\"abc\" ~"), "\"abc\" ~");
  EXPECT_EQ(toPrintableAscii(L""), "");
  EXPECT_EQ(toPrintableAscii(L"ab\x7F"), "");
  EXPECT_EQ(toPrintableAscii(L"ab\x1F"), "");
  EXPECT_EQ(toPrintableAscii(L"caf\xE9"), "");
  EXPECT_EQ(toPrintableAscii(L"a\x0100"), "");  // not truncated to 0x00
  EXPECT_EQ(toPrintableAscii(std::wstring(L"a\0b", 3)), "");
}

TEST(SanitizeValidatorTest, LengthAndLineEnds) {
  const std::string longest(1024, 'v');
  EXPECT_EQ(sanitizeValidator(longest), longest);
  EXPECT_EQ(sanitizeValidator(longest + "v"), "");
  EXPECT_EQ(sanitizeValidator("\"abc\""), "\"abc\"");
  EXPECT_EQ(sanitizeValidator("\"a\rb\""), "");
  EXPECT_EQ(sanitizeValidator("\"a\nb\""), "");
  EXPECT_EQ(sanitizeValidator("\"abc\"\n"), "");
  EXPECT_EQ(sanitizeValidator(""), "");
  EXPECT_EQ(sanitizeValidator("\xE9t\xE9"), "\xE9t\xE9");  // other bytes pass through
}

}  // namespace
