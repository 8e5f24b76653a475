#include "tools/installer-client/progress_line.h"

#include <array>
#include <limits>

#include "src/base/caller_contract.h"

namespace {

constexpr std::string_view lineTag = ProgressLineForm::tag;
constexpr std::size_t fieldCount = ProgressLineForm::fieldCount;

struct StageName {
  std::string_view word;
  FetchStage stage;
};

constexpr std::array<StageName, 7> stageNames = {{
    {Stage::connecting, FetchStage::Connecting},
    {Stage::downloading, FetchStage::Downloading},
    {Stage::verifying, FetchStage::Verifying},
    {Stage::complete, FetchStage::Complete},
    {Stage::retrying, FetchStage::Retrying},
    {Stage::cancelled, FetchStage::Cancelled},
    {Stage::error, FetchStage::Error},
}};

// Unsigned decimal as the fetcher writes it: digits only, no sign, no leading zero.
std::optional<std::uint64_t> parseUnsigned(std::string_view text, std::uint64_t limit) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::int32_t> parseSigned(std::string_view text) {
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  constexpr std::uint64_t maxMagnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
  auto magnitude = parseUnsigned(text, maxMagnitude);
  if (!magnitude || (negative && *magnitude == 0)) return std::nullopt;
  if (!negative && *magnitude == maxMagnitude) return std::nullopt;
  return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(*magnitude))
                  : static_cast<std::int32_t>(*magnitude);
}

std::optional<FetchStage> parseStage(std::string_view word) {
  for (const StageName& name : stageNames) {
    if (name.word == word) return name.stage;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ProgressLine> parseProgressLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::array<std::string_view, fieldCount> fields;
  std::size_t count = 0;
  while (true) {
    std::size_t bar = line.find('|');
    if (count == fieldCount) return std::nullopt;
    fields[count++] = line.substr(0, bar);
    if (bar == std::string_view::npos) break;
    line.remove_prefix(bar + 1);
  }
  if (count != fieldCount || fields[0] != lineTag) return std::nullopt;

  constexpr std::uint64_t u64Max = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint64_t u32Max = std::numeric_limits<std::uint32_t>::max();
  auto stage = parseStage(fields[1]);
  auto done = parseUnsigned(fields[2], u64Max);
  auto total = parseUnsigned(fields[3], u64Max);
  auto rate = parseUnsigned(fields[4], u64Max);
  auto attempt = parseSigned(fields[5]);
  auto code = parseUnsigned(fields[6], u32Max);
  if (!stage || !done || !total || !rate || !attempt || !code) return std::nullopt;
  return ProgressLine{*stage, *done, *total, *rate, *attempt, static_cast<std::uint32_t>(*code)};
}

const char* stageWord(FetchStage stage) {
  for (const StageName& name : stageNames) {
    if (name.stage == stage) return name.word.data();
  }
  return "unknown";
}
