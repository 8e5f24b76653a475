// The download run. The engines only fill "payload.part"; the driver decides which one runs,
// repeats an attempt that may succeed next time, verifies the result and is the only writer of
// "payload.7z".
#include "src/run/run_driver.h"

#include "platform/win32.h"
#include "src/base/cancel_signal.h"
#include "src/base/failure.h"
#include "src/base/no_destructor.h"
#include "src/cache/cache_files.h"
#include "src/cache/cache_layout.h"
#include "src/cache/file_primitives.h"
#include "src/cache/segment_files.h"
#include "src/integrity/file_digest.h"
#include "src/payload/download_source.h"
#include "src/status/status_reporter.h"
#include "src/transfer/segmented_transfer.h"
#include "src/transfer/single_stream_transfer.h"

namespace RunDriver {
namespace {

constexpr std::int32_t maxAttempts = 3;
constexpr std::uint64_t segmentedThreshold = 8388608;
constexpr DWORD backoffStepMs = 100;
constexpr std::int32_t backoffStepsPerAttempt = 10;

// "download.lock", opened without sharing: taken once and never closed, so it lasts until the
// process ends.
class RunLock {
 public:
  void take() {
    handle_ = openFileChecked(cachePath(CacheFile::lock), GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, 0);
  }
  bool held() const noexcept { return handle_.valid(); }

 private:
  UniqueFileHandle handle_;
};

RunLock& runLock() {
  static NoDestructor<RunLock> lock;
  return *lock;
}

void reportVerifying() {
  progressCounters().bytesDone = downloadSource().expectedSize;
  StatusReporter::report(Stage::verifying, 0, true);
}

void reportComplete() { StatusReporter::report(Stage::complete, 0, true); }

bool verified(const std::wstring& path) {
  const DownloadSource& source = downloadSource();
  return digestMatches(computeFileDigest(path, source.expectedSize), source.expectedDigest);
}

// A write-through rename waits for the move, not for the file's data. A file that an earlier
// process wrote and never flushed may hold its bytes in the system's cache only, so it is flushed
// here, before "payload.7z" names it (for this run's own download that flush finds nothing to do).
// The flush never stops a rename that is allowed: a file that a reader holds without sharing
// writing cannot be opened for writing now and is renamed as it is. Readers that share writing
// keep their handles meanwhile.
void flushToDisk(const std::wstring& path) {
  UniqueFileHandle file = openFileUnlessRefused(path, GENERIC_WRITE, OPEN_EXISTING, FILE_SHARE_READ);
  if (file.valid()) flushChecked(file.get());
}

// The file becomes the program's own "payload.7z": a read-only attribute that another program gave
// it would keep out the flush now and, once renamed, every cleanup's delete.
void clearReadOnly(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) return;
  if (!SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    raiseLastError(FailureCategory::Local);
  }
}

// Never over an existing "payload.7z", and only once the file's data and the rename are on disk.
void renameToPayload(const std::wstring& from) {
  clearReadOnly(from);
  flushToDisk(from);
  if (!MoveFileExW(from.c_str(), cacheLayout().payload7z.c_str(), MOVEFILE_WRITE_THROUGH)) {
    raiseLastError(FailureCategory::Local);
  }
}

std::uint64_t partialSize() {
  UniqueFileHandle part = openFileChecked(cacheLayout().payloadPart, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
  return getFileSizeChecked(part.get());
}

void discardDownload() {
  const CacheLayout& layout = cacheLayout();
  deleteFileChecked(layout.payloadPart);
  deleteFileChecked(layout.validatorFile);
  discardSegments();
}

// A finished payload under its final name, or under the other name that an earlier process
// left: kept (and given the final name) when its digest matches, deleted otherwise.
bool acceptFinished(const std::wstring& path) {
  if (!isPresent(path)) return false;
  reportVerifying();
  if (verified(path)) {
    if (path != cacheLayout().payload7z) renameToPayload(path);
    return true;
  }
  deleteFileChecked(path);
  progressCounters().bytesDone = 0;
  return false;
}

// The downloaded payload: renamed when its digest matches (true), discarded otherwise.
bool keepIfVerified() {
  const CacheLayout& layout = cacheLayout();
  reportVerifying();
  if (!verified(layout.payloadPart)) {
    discardDownload();
    return false;
  }
  renameToPayload(layout.payloadPart);
  return true;
}

// A download that finished without being verified; a partial one is left for the attempts.
bool acceptCompletePartial() {
  if (!isPresent(cacheLayout().payloadPart)) return false;
  ProgressCounters& counters = progressCounters();
  counters.bytesDone = partialSize();
  if (counters.bytesDone != downloadSource().expectedSize) return false;
  if (keepIfVerified()) return true;
  counters.bytesDone = 0;
  return false;
}

bool acceptWorkAlreadyDone() {
  const CacheLayout& layout = cacheLayout();
  return acceptFinished(layout.payload7z) || acceptFinished(layout.payloadBin) || acceptCompletePartial();
}

// A non-empty "payload.part" with a validator belongs to the single-stream engine.
bool singleStreamPartialWaiting() {
  const CacheLayout& layout = cacheLayout();
  if (!isPresent(layout.payloadPart) || partialSize() == 0) return false;
  return !readSmallFile(layout.validatorFile).empty();
}

void runAttempt() {
  const bool singleStreamPreferred = singleStreamPartialWaiting();
  if (downloadSource().expectedSize >= segmentedThreshold && !singleStreamPreferred) {
    // A decline leaves the attempt to the single-stream engine.
    if (SegmentedTransfer::run()) return;
  }
  SingleStreamTransfer::run();
}

// Cancellation is noticed within one step of the pause.
void pauseAfter(std::int32_t attempt) {
  for (std::int32_t step = 0; step < backoffStepsPerAttempt * attempt; ++step) {
    pollCancel();
    Sleep(backoffStepMs);
  }
}

// An attempt that received every byte and then failed (a reset after the last byte of a body
// without length, a missing last chunk) left a complete "payload.part": its bytes are what this
// server sends, so they are judged now, as after a transfer that ended well.
bool everyByteArrived() {
  return isPresent(cacheLayout().payloadPart) && partialSize() == downloadSource().expectedSize;
}

void runAttempts() {
  ProgressCounters& counters = progressCounters();
  for (counters.attempt = 1;; ++counters.attempt) {
    try {
      runAttempt();
      return;
    } catch (const Failure& failure) {
      if (failure.category == FailureCategory::Cancelled || !failure.retryable) throw;
      // A cancel that came while the attempt was failing wins: what was fetched stays, as after
      // any retryable failure, and no retry is shown after the event was set.
      pollCancel();
      if (everyByteArrived()) return;
      if (counters.attempt >= maxAttempts) throw;
      StatusReporter::report(Stage::retrying, failure.code, true);
      pauseAfter(counters.attempt);
    }
  }
}

// A wrong digest is never retried within the run: the download is discarded and the next run
// starts from zero.
void verifyAndRename() {
  if (!keepIfVerified()) raiseError(FailureCategory::Integrity, ERROR_CRC);
}

}  // namespace

bool lockHeld() { return runLock().held(); }

void runDownload(const RunOptions& options) {
  openCancelEvent(options.cancelEventName);
  resolveCacheLayout(options.cacheDir, options.statusPath);
  runLock().take();

  ProgressCounters& counters = progressCounters();
  counters.bytesDone = 0;
  counters.rateBaseTick = GetTickCount64();
  if (!acceptWorkAlreadyDone()) {
    runAttempts();
    verifyAndRename();
  }
  reportComplete();
}

}  // namespace RunDriver
