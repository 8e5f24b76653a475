// The fetcher's progress line, parsed strictly:
//   FAC_PROGRESS|stage|done|total|rate|attempt|code
// followed by a line feed (a carriage return before it is accepted, as Windows text-mode
// standard output writes it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class FetchStage { Connecting, Downloading, Verifying, Complete, Retrying, Cancelled, Error };

struct ProgressLine {
  FetchStage stage = FetchStage::Connecting;
  std::uint64_t bytesDone = 0;
  std::uint64_t bytesTotal = 0;
  std::uint64_t bytesPerSecond = 0;
  std::int32_t attempt = 0;
  std::uint32_t code = 0;
};

// The line without its line ending; nothing when it is not a well-formed progress line.
std::optional<ProgressLine> parseProgressLine(std::string_view line);

const char* stageWord(FetchStage stage);
