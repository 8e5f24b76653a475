// Shows the fetcher's progress to a person: a live bar on a terminal, or one plain line per
// change of stage when the output is a file or a pipe.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "src/base/progress_line.h"

namespace quorvane {

// The bar line for one progress line, without a line ending.
std::string formatProgressBar(const ProgressLine& line);

// The plain line for one progress line, without a line ending.
std::string formatStageLine(const ProgressLine& line);

// One line for a window: stage, MiB done of total, rate, time left and attempt (and the code of
// a failure), for example "Downloading: 12.0 of 24.0 MiB, 4.0 MiB/s, 0:03 left, attempt 1".
std::string formatDetailLine(const ProgressLine& line);

// How far the download is, in thousandths of the payload (at most 1000).
unsigned progressPermille(const ProgressLine& line);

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
  std::optional<Stage> lastStage_;
};

}  // namespace quorvane
