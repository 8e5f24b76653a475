// The fetcher's progress line, written by the fetcher and parsed strictly by its callers, both
// through the contract's list of its fields (caller_contract.h):
//   FAC_PROGRESS|stage|done|total|rate|attempt|code
// followed by a line feed (a carriage return before it is accepted, as Windows text-mode
// standard output writes it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/base/caller_contract.h"

namespace quorvane {

struct ProgressLine {
#define QUORVANE_PROGRESS_MEMBER(name, type) type name{};
  QUORVANE_PROGRESS_FIELDS(QUORVANE_PROGRESS_MEMBER)
#undef QUORVANE_PROGRESS_MEMBER
};

// The line as it is written, its line feed included.
std::string formatProgressLine(const ProgressLine& line);

// The line without its line feed; nothing when it is not a well-formed progress line.
std::optional<ProgressLine> parseProgressLine(std::string_view line);

// The stage's word on the line.
const char* stageWord(Stage stage);

}  // namespace quorvane
