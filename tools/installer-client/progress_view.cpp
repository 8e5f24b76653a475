#include "tools/installer-client/progress_view.h"

#include <cinttypes>

namespace quorvane {

namespace {

constexpr int barWidth = 28;
constexpr double mebibyte = 1024.0 * 1024.0;

std::string timeLeft(const ProgressLine& line) {
  if (line.stage != Stage::downloading || line.bytesPerSecond == 0 || line.bytesDone >= line.bytesTotal) {
    return "--:--";
  }
  std::uint64_t seconds = (line.bytesTotal - line.bytesDone + line.bytesPerSecond - 1) / line.bytesPerSecond;
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64, seconds / 60, seconds % 60);
  return text;
}

unsigned percentOf(const ProgressLine& line) { return progressPermille(line) / 10; }

}  // namespace

std::string formatProgressBar(const ProgressLine& line) {
  unsigned percent = percentOf(line);
  int filled = static_cast<int>(percent * barWidth / 100);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(barWidth - filled), '-');
  char text[256];
  std::snprintf(text, sizeof text, "[%s] %3u%%  %7.1f / %.1f MiB  %6.1f MiB/s  left %s  %-11s attempt %d",
                bar.c_str(), percent, static_cast<double>(line.bytesDone) / mebibyte,
                static_cast<double>(line.bytesTotal) / mebibyte, static_cast<double>(line.bytesPerSecond) / mebibyte,
                timeLeft(line).c_str(), stageWord(line.stage), line.attempt);
  return text;
}

std::string formatStageLine(const ProgressLine& line) {
  char text[160];
  std::snprintf(text, sizeof text, "%-11s %3u%%  %.1f / %.1f MiB  attempt %d", stageWord(line.stage), percentOf(line),
                static_cast<double>(line.bytesDone) / mebibyte, static_cast<double>(line.bytesTotal) / mebibyte,
                line.attempt);
  std::string result = text;
  if (line.code != 0) result += "  code " + std::to_string(line.code);
  return result;
}

std::string formatDetailLine(const ProgressLine& line) {
  std::string stage = stageWord(line.stage);
  stage[0] = static_cast<char>(stage[0] - 'a' + 'A');
  char text[192];
  std::snprintf(text, sizeof text, "%s: %.1f of %.1f MiB, %.1f MiB/s, %s left, attempt %d", stage.c_str(),
                static_cast<double>(line.bytesDone) / mebibyte, static_cast<double>(line.bytesTotal) / mebibyte,
                static_cast<double>(line.bytesPerSecond) / mebibyte, timeLeft(line).c_str(), line.attempt);
  std::string result = text;
  if (line.code != 0) result += ", code " + std::to_string(line.code);
  return result;
}

unsigned progressPermille(const ProgressLine& line) {
  if (line.bytesTotal == 0) return 0;
  std::uint64_t done = line.bytesDone > line.bytesTotal ? line.bytesTotal : line.bytesDone;
  return static_cast<unsigned>((done * 1000) / line.bytesTotal);
}

void ProgressView::show(const ProgressLine& line) {
  if (terminal_) {
    // Carriage return and erase-to-end redraw the bar in place.
    std::fprintf(out_, "\r%s\x1b[K", formatProgressBar(line).c_str());
    barShown_ = true;
  } else if (!lastStage_ || *lastStage_ != line.stage || line.stage == Stage::retrying) {
    std::fprintf(out_, "%s\n", formatStageLine(line).c_str());
  }
  lastStage_ = line.stage;
  std::fflush(out_);
}

void ProgressView::finish() {
  if (barShown_) std::fputc('\n', out_);
  barShown_ = false;
  std::fflush(out_);
}

}  // namespace quorvane
