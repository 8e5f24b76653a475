#include "src/base/progress_line.h"

#include <array>
#include <charconv>
#include <iterator>
#include <limits>
#include <type_traits>

namespace quorvane {

namespace {

constexpr std::string_view lineTag = ProgressLineForm::tag;
constexpr std::size_t fieldCount = ProgressLineForm::fieldCount;

// In the order of the enumerators, as the list makes both.
constexpr const char* stageWords[] = {
#define QUORVANE_STAGE_WORD(name, word, carriesCode) word,
    QUORVANE_STAGES(QUORVANE_STAGE_WORD)
#undef QUORVANE_STAGE_WORD
};

// A word that names two stages, or that holds the separator, would make a line read back as
// another one.
constexpr bool stageWordsReadBack() {
  for (std::size_t i = 0; i < std::size(stageWords); ++i) {
    const std::string_view word = stageWords[i];
    if (word.empty() || word.find(ProgressLineForm::separator) != std::string_view::npos) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (word == stageWords[j]) return false;
    }
  }
  return true;
}
static_assert(stageWordsReadBack(), "every stage word must be distinct, non-empty and free of the separator");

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

// Signed decimal: a minus sign only before a magnitude other than zero.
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

std::optional<Stage> parseStage(std::string_view word) {
  for (std::size_t i = 0; i < std::size(stageWords); ++i) {
    if (word == stageWords[i]) return static_cast<Stage>(i);
  }
  return std::nullopt;
}

// How each type of field is written and read; a field of another type does not compile.
void writeField(std::string& text, Stage stage) { text += stageWord(stage); }

template <typename Number>
void writeField(std::string& text, Number value) {
  static_assert(std::is_integral_v<Number>);
  char digits[std::numeric_limits<Number>::digits10 + 2];
  const std::to_chars_result written = std::to_chars(std::begin(digits), std::end(digits), value);
  text.append(digits, written.ptr);
}

bool readField(std::string_view text, Stage& stage) {
  const auto parsed = parseStage(text);
  if (parsed) stage = *parsed;
  return parsed.has_value();
}

template <typename Number>
bool readField(std::string_view text, Number& value) {
  if constexpr (std::is_signed_v<Number>) {
    static_assert(std::is_same_v<Number, std::int32_t>, "a signed field is a 32-bit one");
    const auto parsed = parseSigned(text);
    if (parsed) value = *parsed;
    return parsed.has_value();
  } else {
    static_assert(std::is_unsigned_v<Number> && sizeof(Number) <= sizeof(std::uint64_t));
    const auto parsed = parseUnsigned(text, std::numeric_limits<Number>::max());
    if (parsed) value = static_cast<Number>(*parsed);
    return parsed.has_value();
  }
}

}  // namespace

std::string formatProgressLine(const ProgressLine& line) {
  std::string text = ProgressLineForm::tag;
#define QUORVANE_WRITE_FIELD(name, type)  \
  text += ProgressLineForm::separator; \
  writeField(text, line.name);
  QUORVANE_PROGRESS_FIELDS(QUORVANE_WRITE_FIELD)
#undef QUORVANE_WRITE_FIELD
  text += ProgressLineForm::lineEnd;
  return text;
}

std::optional<ProgressLine> parseProgressLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::array<std::string_view, fieldCount> fields;
  std::size_t count = 0;
  while (true) {
    std::size_t bar = line.find(ProgressLineForm::separator);
    if (count == fieldCount) return std::nullopt;
    fields[count++] = line.substr(0, bar);
    if (bar == std::string_view::npos) break;
    line.remove_prefix(bar + 1);
  }
  if (count != fieldCount || fields[0] != lineTag) return std::nullopt;

  ProgressLine parsed;
  std::size_t next = 1;
  const bool wellFormed = true
#define QUORVANE_READ_FIELD(name, type) &&readField(fields[next++], parsed.name)
      QUORVANE_PROGRESS_FIELDS(QUORVANE_READ_FIELD);
#undef QUORVANE_READ_FIELD
  if (!wellFormed) return std::nullopt;
  return parsed;
}

const char* stageWord(Stage stage) {
  const auto index = static_cast<std::size_t>(stage);
  return index < std::size(stageWords) ? stageWords[index] : "unknown";
}

}  // namespace quorvane
