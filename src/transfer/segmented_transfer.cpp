#include "src/transfer/segmented_transfer.h"

#include "src/cache/segment_files.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"
#include "src/base/block_step.h"
#include "src/base/caller_contract.h"
#include "src/base/failure.h"
#include "src/base/printable_ascii.h"
#include "src/base/unique_owner.h"
#include "src/cache/cache_files.h"
#include "src/cache/cache_layout.h"
#include "src/cache/file_primitives.h"
#include "src/payload/download_source.h"
#include "src/status/run_context.h"
#include "src/transfer/segment_outcome.h"
#include "src/transfer/segment_plan.h"
#include "src/transfer/segment_worker.h"
#include "src/transport/http_session.h"
#include "src/transport/http_status.h"
#include "src/transport/response_body.h"
#include "src/transport/response_headers.h"
#include "src/transport/url_policy.h"

namespace quorvane {

namespace {

using SegmentStates = std::array<SegmentState, segmentCount>;

constexpr DWORD monitorIntervalMs = 40;
constexpr DWORD mergeBlockBytes = 0x20000;

// The worker threads of one call, one for each segment. Their caller stops and joins them before it leaves, on a
// failure too: a thread still joinable when this owner goes ends the process.
class SegmentThreads {
 public:
  SegmentThreads(const SegmentCall& call, SegmentStates& states) : call_(call), states_(states) {}
  SegmentThreads(const SegmentThreads&) = delete;
  SegmentThreads& operator=(const SegmentThreads&) = delete;

  void startAll() {
    for (std::size_t i = 0; i < segmentCount; ++i) {
      threads_[i] = std::thread(SegmentWorker::run, std::cref(call_), static_cast<std::uint64_t>(i),
                                std::ref(states_[i]));
    }
  }

  // In start order; a thread that was never started is passed over.
  void joinAll() {
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  const SegmentCall& call_;
  SegmentStates& states_;
  std::array<std::thread, segmentCount> threads_;
};

// One byte of the entity without If-Range: the server must answer 206 for exactly byte 0 of a
// payload of the expected size and name the entity with a usable validator.
bool probeRangeSupport(RunContext& run, const DownloadSource& source, EntityValidator& validator) {
  HttpSession session;
  try {
    session.openForSegment(source);
  } catch (const ParallelUnavailable&) {
    return false;
  }
  const DWORD status = session.sendClosedRange(0, 0, EntityValidator{});
  run.cancel.poll();
  const ResponseVerdict verdict = classifyResponse(RequestKind::probe, status);
  if (verdict == ResponseVerdict::parallelUnavailable) {
    session.close();
    return false;
  }
  if (verdict != ResponseVerdict::accept) raiseResponseFailure(RequestKind::probe, status);
  checkRangedResponse(session.requestHandle(), 0, 0, source.expectedSize);
  validator = sanitizeValidator(extractValidator(session.requestHandle()));
  if (validator.empty()) {
    session.close();
    return false;
  }

  // Room for two bytes, so that a second byte shows in the first read.
  ResponseBody body(session.requestHandle());
  BYTE bytes[2];
  if (body.read(bytes, sizeof bytes) != 1) raiseError(FailureCategory::Network, ERROR_HANDLE_EOF, true);
  if (body.read(bytes, sizeof bytes) != 0) raiseError(FailureCategory::Network, FailureCode::tooMuchData);
  session.close();
  return true;
}

// Part files stay in use only while the manifest beside them names this payload and entity.
void adoptOrResetManifest(const CacheLayout& layout, const DownloadSource& source, const EntityValidator& validator) {
  const std::string manifest =
      buildSegmentManifest(toPrintableAscii(source.expectedDigest), source.expectedSize, validator);
  const std::wstring path = layout.pathOf(CacheFile::segmentManifest);
  if (readSmallFile(path) == manifest) return;
  discardSegments(layout);
  writeWholeFile(path, manifest);
}

// Gives every segment the length of its part file; a part file longer than its segment cannot
// be trusted and starts again empty. Returns the bytes the part files hold between them. The
// count follows the scan, so that a part file that fails it ends the run with the bytes found
// before it.
std::uint64_t scanPartFiles(const CacheLayout& layout, SegmentStates& states, StatusReporter& progress) {
  std::uint64_t held = 0;
  progress.countScanned(held);
  for (std::size_t i = 0; i < segmentCount; ++i) {
    const std::wstring path = layout.pathOf(CacheFile::segmentParts[i]);
    std::uint64_t size = 0;
    if (isPresent(path)) {
      UniqueFileHandle file = openFileChecked(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_SHARE_READ);
      size = getFileSizeChecked(file.get());
      if (size > states[i].length()) {
        truncateToEmpty(file.get());
        size = 0;
      }
    }
    states[i].received.store(size);
    held += size;
    progress.countScanned(held);
  }
  return held;
}

std::uint64_t receivedInAll(const SegmentStates& states) {
  std::uint64_t sum = 0;
  for (const SegmentState& state : states) sum += state.received.load();
  return sum;
}

// Sums the workers' counters every 40 ms until every worker has left.
void monitorWorkers(RunContext& run, const SegmentStates& states) {
  for (;;) {
    run.cancel.poll();
    // The flags before the counters: a worker stores `finished` after its last `received`, so
    // once all are seen finished the sum is final.
    const bool allFinished =
        std::all_of(states.begin(), states.end(), [](const SegmentState& s) { return s.finished.load(); });
    run.progress.countScanned(receivedInAll(states));
    run.progress.reportStage(Stage::downloading);
    if (allFinished) return;
    Sleep(monitorIntervalMs);
  }
}

// Once the workers are joined the count is what their part files hold, which is what the next
// run will keep.
void downloadSegments(RunContext& run, const DownloadSource& source, SegmentStates& states,
                      const EntityValidator& validator) {
  std::atomic<bool> stopRequested{false};
  const SegmentCall call{run.layout, source, run.cancel, validator, stopRequested};
  SegmentThreads threads(call, states);
  try {
    threads.startAll();
    monitorWorkers(run, states);
  } catch (...) {
    // A cancellation seen by the monitor, or a thread that could not be created: no worker may
    // outlive the states it writes, and the exception goes on unchanged.
    stopRequested.exchange(true);
    threads.joinAll();
    run.progress.countScanned(receivedInAll(states));
    throw;
  }
  threads.joinAll();
  run.progress.countScanned(receivedInAll(states));
}

void appendSegment(const CacheLayout& layout, HANDLE payload, std::size_t index, const SegmentState& state,
                   std::vector<BYTE>& buffer, BlockStep step) {
  UniqueFileHandle part =
      openFileChecked(layout.pathOf(CacheFile::segmentParts[index]), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
  if (getFileSizeChecked(part.get()) != state.length()) raiseError(FailureCategory::Local, ERROR_INVALID_DATA);
  step(0);
  for (std::uint64_t remaining = state.length(); remaining > 0;) {
    const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(remaining, mergeBlockBytes));
    const DWORD got = readSomeChecked(part.get(), buffer.data(), want);
    if (got == 0) raiseError(FailureCategory::Local, ERROR_HANDLE_EOF);
    writeAllChecked(payload, buffer.data(), got);
    remaining -= got;
    step(got);
  }
}

// Joins the part files, in order, into "payload.part".
void mergeSegments(RunContext& run, const SegmentStates& states) {
  run.progress.reportNow(Stage::verifying);
  // Without "validator.txt" a payload.part left by an interrupted merge is no single-stream partial.
  deleteFileChecked(run.layout.validatorFile);
  UniqueFileHandle payload =
      openFileChecked(run.layout.payloadPart, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_SHARE_READ);
  truncateToEmpty(payload.get());
  std::vector<BYTE> buffer(mergeBlockBytes);
  const auto step = [&](std::uint64_t) {
    run.progress.reportStage(Stage::verifying);
    run.cancel.poll();
  };
  for (std::size_t k = 0; k < segmentCount; ++k) appendSegment(run.layout, payload.get(), k, states[k], buffer, step);
  flushChecked(payload.get());
}

}  // namespace

namespace SegmentedTransfer {

bool run(RunContext& run, const DownloadSource& source) {
  run.cancel.poll();
  checkUrlPolicy(source.downloadUrl, source);
  run.progress.reportNow(Stage::connecting);

  EntityValidator validator;
  if (!probeRangeSupport(run, source, validator)) {
    discardSegments(run.layout);
    return false;
  }
  adoptOrResetManifest(run.layout, source, validator);

  SegmentStates states;
  const auto plan = planSegments(source.expectedSize);
  for (std::size_t i = 0; i < segmentCount; ++i) {
    states[i].first = plan[i].first;
    states[i].last = plan[i].last;
  }
  run.progress.startTransferWindow(scanPartFiles(run.layout, states, run.progress));
  run.progress.reportNow(Stage::downloading);

  downloadSegments(run, source, states, validator);
  run.cancel.poll();

  const SegmentOutcome outcome = evaluateSegments(states);
  if (outcome.kind == SegmentOutcome::Kind::Raise) throw outcome.failure;
  if (outcome.kind == SegmentOutcome::Kind::Decline) {
    discardSegments(run.layout);
    run.progress.countDiscarded();
    return false;
  }
  mergeSegments(run, states);
  return true;
}

}  // namespace SegmentedTransfer

}  // namespace quorvane
