#include "src/status/status_reporter.h"

#include <cstdio>
#include <string>

#include "platform/win32.h"
#include "src/base/failure.h"
#include "src/base/progress_line.h"
#include "src/cache/cache_files.h"
#include "src/cache/file_primitives.h"

namespace quorvane {

namespace {

constexpr ULONGLONG throttleMs = 250;
constexpr std::uint64_t msPerSecond = 1000;
constexpr int renameTries = 6;
constexpr DWORD renamePauseMs = 20;

// Bytes per second since the start of the rate window. Without time passed, or with fewer bytes
// than at the window's start, the last rate stands.
void updateRate(ProgressCounters& counters, ULONGLONG now) {
  if (now > counters.rateBaseTick && counters.bytesDone >= counters.rateBaseBytes) {
    counters.lastRate = (counters.bytesDone - counters.rateBaseBytes) * msPerSecond / (now - counters.rateBaseTick);
  }
}

std::string formatLine(const ProgressCounters& counters, std::uint64_t bytesTotal, Stage stage, std::int32_t code) {
  ProgressLine line;
  line.stage = stage;
  line.bytesDone = counters.bytesDone;
  line.bytesTotal = bytesTotal;
  line.bytesPerSecond = counters.lastRate;
  line.attempt = counters.attempt;
  line.code = static_cast<std::uint32_t>(code);  // a code is written as its 32 bits, unsigned
  return formatProgressLine(line);
}

// A reader that holds "status.txt" without delete sharing makes the rename fail for a while.
void replaceStatusFile(const std::wstring& staging, const std::wstring& statusPath) {
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < renameTries; ++attempt) {
    if (MoveFileExW(staging.c_str(), statusPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return;
    error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) break;
    Sleep(renamePauseMs);
  }
  raiseSystemError(FailureCategory::Local, error);
}

}  // namespace

void StatusReporter::startTransferWindow(std::uint64_t bytesHeld) {
  counters_.bytesDone = bytesHeld;
  counters_.rateBaseBytes = bytesHeld;
  counters_.rateBaseTick = GetTickCount64();
}

void StatusReporter::restartTransferFromZero() {
  counters_.bytesDone = 0;
  counters_.rateBaseBytes = 0;
}

void StatusReporter::addBytes(std::uint64_t bytes) { counters_.bytesDone += bytes; }

void StatusReporter::countScanned(std::uint64_t bytes) { counters_.bytesDone = bytes; }

void StatusReporter::countDiscarded() { counters_.bytesDone = 0; }

void StatusReporter::startAttempt(std::int32_t attempt) { counters_.attempt = attempt; }

void StatusReporter::reportStage(Stage stage) {
  const ULONGLONG now = GetTickCount64();
  if (now - counters_.lastEmitTick < throttleMs) return;
  emit(stage, 0, now);
}

void StatusReporter::reportNow(Stage stage, std::int32_t code) { emit(stage, code, GetTickCount64()); }

void StatusReporter::emit(Stage stage, std::int32_t code, std::uint64_t now) {
  counters_.lastEmitTick = now;
  updateRate(counters_, now);
  const std::string line = formatLine(counters_, bytesTotal_, stage, code);
  // Standard output may be closed or broken; the status file is written all the same.
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  writeStatusFile(line);
}

void StatusReporter::writeStatusFile(const std::string& line) const {
  const std::wstring staging = layout_.pathOf(CacheFile::statusStaging);
  writeWholeFile(staging, line);
  // The identity check: a directory, a link or a file of several names at the status path
  // raises here, before anything is moved over it.
  if (isPresent(layout_.statusFile)) {
    openFileChecked(layout_.statusFile, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_SHARE_READ);
  }
  replaceStatusFile(staging, layout_.statusFile);
}

}  // namespace quorvane
