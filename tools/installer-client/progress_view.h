// Shows the fetcher's progress to a person: a live bar on a terminal, or one plain line per
// change of stage when the output is a file or a pipe.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "tools/installer-client/progress_line.h"

// The bar line for one progress line, without a line ending.
std::string formatProgressBar(const ProgressLine& line);

// The plain line for one progress line, without a line ending.
std::string formatStageLine(const ProgressLine& line);

class ProgressView {
 public:
  ProgressView(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

  void show(const ProgressLine& line);

  // Ends a bar that is on screen, so that what follows starts on a line of its own.
  void finish();

 private:
  std::FILE* out_;
  bool terminal_;
  bool barShown_ = false;
  std::optional<FetchStage> lastStage_;
};
