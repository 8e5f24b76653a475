// The download run. The engines only fill "payload.part"; the driver decides which one runs,
// repeats an attempt that may succeed next time, verifies the result and is the only writer of
// "payload.7z".
#include "src/run/run_driver.h"

#include "platform/win32.h"
#include "src/base/caller_contract.h"
#include "src/base/cancel_signal.h"
#include "src/base/failure.h"
#include "src/cache/cache_files.h"
#include "src/cache/file_primitives.h"
#include "src/cache/segment_files.h"
#include "src/integrity/file_digest.h"
#include "src/payload/download_source.h"
#include "src/status/run_context.h"
#include "src/transfer/segmented_transfer.h"
#include "src/transfer/single_stream_transfer.h"

namespace quorvane {

namespace RunDriver {
namespace {

constexpr std::int32_t maxAttempts = 3;
constexpr std::uint64_t segmentedThreshold = 8388608;
constexpr DWORD backoffStepMs = 100;
constexpr std::int32_t backoffStepsPerAttempt = 10;

// "download.lock", opened without sharing: held until the run ends, by the run's context.
void takeLock(RunContext& run) {
  run.lock = openFileChecked(run.layout.pathOf(CacheFile::lock), GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, 0);
}

// The count is the whole payload while a file of its size is hashed.
void showVerifying(RunContext& run, const DownloadSource& source) {
  run.progress.countScanned(source.expectedSize);
  run.progress.reportNow(Stage::verifying);
}

FileDigest digestOfFile(RunContext& run, const DownloadSource& source, const std::wstring& path) {
  return computeFileDigest(path, source.expectedSize, [&](std::uint64_t) { run.cancel.poll(); });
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

// Never over an existing "payload.7z", and only once the file's data and the rename are on disk.
// A read-only attribute that another program gave the file would keep out the flush now.
void renameToPayload(const CacheLayout& layout, const std::wstring& from) {
  clearReadOnly(from);
  flushToDisk(from);
  if (!MoveFileExW(from.c_str(), layout.payload7z.c_str(), MOVEFILE_WRITE_THROUGH)) {
    raiseLastError(FailureCategory::Local);
  }
}

void discardDownload(const CacheLayout& layout) {
  deleteFileChecked(layout.payloadPart);
  deleteFileChecked(layout.validatorFile);
  discardSegments(layout);
}

// "payload.part" of this digest becomes "payload.7z" when the digest is the expected one (true);
// otherwise the download is discarded.
bool promotePartialIfIntact(RunContext& run, const DownloadSource& source, const FileDigest& digest) {
  if (!digestMatches(digest, source.expectedDigest)) {
    discardDownload(run.layout);
    return false;
  }
  renameToPayload(run.layout, run.layout.payloadPart);
  return true;
}

// The bytes that "payload.part" holds, 0 when there is none.
std::uint64_t bytesInPartial(const CacheLayout& layout) {
  if (!isPresent(layout.payloadPart)) return 0;
  UniqueFileHandle part = openFileChecked(layout.payloadPart, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
  return getFileSizeChecked(part.get());
}

// A finished payload under its final name, or under the other name that an earlier process
// left: kept (and given the final name) when its digest matches, deleted otherwise.
bool adoptFinishedFile(RunContext& run, const DownloadSource& source, const std::wstring& path) {
  if (!isPresent(path)) return false;
  showVerifying(run, source);
  if (digestMatches(digestOfFile(run, source, path), source.expectedDigest)) {
    if (path != run.layout.payload7z) renameToPayload(run.layout, path);
    return true;
  }
  deleteFileChecked(path);
  run.progress.countDiscarded();
  return false;
}

// What the run finds of earlier runs: "payload.7z" in place, or the bytes "payload.part" holds.
struct EarlierWork {
  bool payloadInPlace = false;
  std::uint64_t partialBytes = 0;
};

// A download that an earlier process finished without verifying it becomes "payload.7z"; a
// partial one is left for the attempts. Its size and its digest come from one open.
EarlierWork adoptCompletePartial(RunContext& run, const DownloadSource& source) {
  if (!isPresent(run.layout.payloadPart)) return {};
  FileDigest digest;
  {
    UniqueFileHandle part =
        openFileChecked(run.layout.payloadPart, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
    const std::uint64_t size = getFileSizeChecked(part.get());
    run.progress.countScanned(size);
    if (size != source.expectedSize) return {false, size};
    showVerifying(run, source);
    digest = computeDigestOfOpenFile(part.get(), [&](std::uint64_t) { run.cancel.poll(); });
  }  // closed before the rename
  if (promotePartialIfIntact(run, source, digest)) return {true, 0};
  run.progress.countDiscarded();
  return {};
}

EarlierWork adoptEarlierWork(RunContext& run, const DownloadSource& source) {
  if (adoptFinishedFile(run, source, run.layout.payload7z) || adoptFinishedFile(run, source, run.layout.payloadBin)) {
    return {true, 0};
  }
  return adoptCompletePartial(run, source);
}

// One attempt. A non-empty "payload.part" with a validator belongs to the single-stream engine;
// otherwise a large payload goes to the segmented engine first.
void runAttempt(RunContext& run, const DownloadSource& source, std::uint64_t partialBytes) {
  const bool singleStreamPartial = partialBytes > 0 && !readSmallFile(run.layout.validatorFile).empty();
  if (source.expectedSize >= segmentedThreshold && !singleStreamPartial) {
    // A decline leaves the attempt to the single-stream engine.
    if (SegmentedTransfer::run(run, source)) return;
  }
  SingleStreamTransfer::run(run, source);
}

// Cancellation is noticed within one step of the pause.
void pauseAfter(const CancelSignal& cancel, std::int32_t attempt) {
  for (std::int32_t step = 0; step < backoffStepsPerAttempt * attempt; ++step) {
    cancel.poll();
    Sleep(backoffStepMs);
  }
}

// Up to three attempts, each starting from what "payload.part" holds.
void fetchWithRetries(RunContext& run, const DownloadSource& source, std::uint64_t partialBytes) {
  for (std::int32_t attempt = 1;; ++attempt) {
    run.progress.startAttempt(attempt);
    try {
      runAttempt(run, source, partialBytes);
      return;
    } catch (const Failure& failure) {
      if (failure.category == FailureCategory::Cancelled || !failure.retryable) throw;
      // A cancel that came while the attempt was failing wins: what was fetched stays, as after
      // any retryable failure, and no retry is shown after the event was set.
      run.cancel.poll();
      // An attempt that received every byte and then failed (a reset after the last byte of a
      // body without length, a missing last chunk) left a complete "payload.part": its bytes are
      // what this server sends, so they are judged now, as after a transfer that ended well.
      partialBytes = bytesInPartial(run.layout);
      if (partialBytes == source.expectedSize) return;
      if (attempt >= maxAttempts) throw;
      run.progress.reportNow(Stage::retrying, failure.code);
      pauseAfter(run.cancel, attempt);
    }
  }
}

// A wrong digest is never retried within the run: the download is discarded and the next run
// starts from zero.
void verifyDownload(RunContext& run, const DownloadSource& source) {
  showVerifying(run, source);
  if (!promotePartialIfIntact(run, source, digestOfFile(run, source, run.layout.payloadPart))) {
    raiseError(FailureCategory::Integrity, ERROR_CRC);
  }
}

// The run's steps: what earlier runs left, the attempts, the verification.
void download(RunContext& run, const DownloadSource& source) {
  run.progress.startTransferWindow(0);
  const EarlierWork earlier = adoptEarlierWork(run, source);
  if (!earlier.payloadInPlace) {
    fetchWithRetries(run, source, earlier.partialBytes);
    verifyDownload(run, source);
  }
  run.progress.reportNow(Stage::complete);
}

// The last line names the outcome. A failure of the report itself changes nothing: the outcome
// goes on to the exit code.
void reportOutcome(StatusReporter& progress, Stage stage, std::int32_t code) noexcept {
  try {
    progress.reportNow(stage, code);
  } catch (...) {
  }
}

}  // namespace

void runDownload(const RunOptions& options, const DownloadSource& source) {
  if (source.expectedDigest.size() != CachePlace::digestLength || source.expectedSize == 0) {
    raiseError(FailureCategory::Local, ERROR_INVALID_PARAMETER);
  }
  openCancelEvent(options.cancelEventName);
  RunContext run(resolveCacheLayout(options.cacheDir, options.statusPath, source.expectedDigest), source.expectedSize,
                 cancelSignal());
  // A process that did not get the lock must not touch a status file that another process owns,
  // so only what comes after the lock reports its outcome.
  takeLock(run);
  try {
    download(run, source);
  } catch (const Failure& failure) {
    reportOutcome(run.progress, failure.category == FailureCategory::Cancelled ? Stage::cancelled : Stage::error,
                  failure.code);
    throw;
  } catch (...) {
    reportOutcome(run.progress, Stage::error, ERROR_UNHANDLED_EXCEPTION);
    throw;
  }
}

}  // namespace RunDriver

}  // namespace quorvane
