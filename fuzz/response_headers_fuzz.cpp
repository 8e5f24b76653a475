// parseDecimalU64 and parseContentRange over arbitrary header text, against a plain model of
// the grammar computed in 128 bits, so that a wrong answer at the edges (overflow, leading
// zeros, a missing part) counts as a finding, not only a crash. The validator filters ride along.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "src/base/printable_ascii.h"
#include "src/payload/download_source.h"
#include "src/transport/entity_validator.h"
#include "src/transport/response_headers.h"

using namespace quorvane;

namespace {

using fuzz::require;

std::optional<std::uint64_t> modelDecimal(std::wstring_view text) {
  if (text.empty()) return std::nullopt;
  unsigned __int128 value = 0;
  for (wchar_t unit : text) {
    if (unit < L'0' || unit > L'9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(unit - L'0');
    if (value > UINT64_MAX) return std::nullopt;
  }
  return static_cast<std::uint64_t>(value);
}

struct ModelRange {
  std::optional<std::uint64_t> first, last, total;
};

// "bytes " (its letters in either case) first "-" last "/" total, split at the first "-" after
// the unit and the first "/" after it.
ModelRange modelRange(std::wstring_view text) {
  constexpr std::wstring_view unit = L"bytes ";
  constexpr std::wstring_view upper = L"BYTES ";
  if (text.size() < unit.size()) return {};
  for (std::size_t i = 0; i < unit.size(); ++i) {
    if (text[i] != unit[i] && text[i] != upper[i]) return {};
  }
  std::size_t dash = text.find(L'-', unit.size());
  std::size_t slash = dash == std::wstring_view::npos ? dash : text.find(L'/', dash + 1);
  if (slash == std::wstring_view::npos) return {};
  return {modelDecimal(text.substr(unit.size(), dash - unit.size())),
          modelDecimal(text.substr(dash + 1, slash - dash - 1)), modelDecimal(text.substr(slash + 1))};
}

void checkDecimal(std::wstring_view text) {
  std::uint64_t value = 0xDEADBEEF;
  bool parsed = parseDecimalU64(text, value);
  std::optional<std::uint64_t> expected = modelDecimal(text);
  require(parsed == expected.has_value(), "parseDecimalU64 accepts exactly the decimal numbers of 64 bits");
  require(!parsed || value == *expected, "parseDecimalU64 yields the number written");
}

void checkRange(std::wstring_view text, std::uint8_t choice) {
  ModelRange model = modelRange(text);
  // Mostly the first byte the text names, so that the checks after it are reached.
  std::uint64_t expectedFirst = model.first.value_or(0) + (choice & 1);
  const std::uint64_t size = downloadSource().expectedSize;
  bool valid = model.first && model.last && model.total && *model.first == expectedFirst &&
               *model.last >= *model.first && *model.last < size && *model.total == size;
  std::uint64_t last = 0xDEADBEEF;
  bool parsed = parseContentRange(text, expectedFirst, size, last);
  require(parsed == valid, "parseContentRange accepts exactly a range of the payload from the expected byte");
  require(!parsed || last == *model.last, "parseContentRange yields the last byte written");
}

void checkValidatorFilters(std::wstring_view text) {
  bool printable = true;
  for (wchar_t unit : text) printable = printable && unit >= 0x20 && unit <= 0x7E;
  std::string ascii = toPrintableAscii(text);
  require(printable ? ascii.size() == text.size() : ascii.empty(), "toPrintableAscii keeps all or nothing");
  for (std::size_t i = 0; i < ascii.size(); ++i) require(ascii[i] == static_cast<char>(text[i]), "byte per unit");

  std::string bytes;
  for (wchar_t unit : text) bytes.push_back(static_cast<char>(unit));
  bool usable = bytes.size() <= 1024 && bytes.find_first_of("\r\n") == std::string::npos;
  require(sanitizeValidator(bytes) == (usable ? bytes : std::string()), "sanitizeValidator keeps a usable validator");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::wstring text = fuzz::wideText(data + 1, size - 1);
  checkDecimal(text);
  checkRange(text, data[0]);
  checkValidatorFilters(text);
  return 0;
}
