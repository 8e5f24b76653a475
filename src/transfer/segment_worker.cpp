#include "src/transfer/segment_worker.h"

#include <string>

#include "platform/win32.h"
#include "src/base/caller_contract.h"
#include "src/base/unique_owner.h"
#include "src/cache/cache_files.h"
#include "src/cache/cache_layout.h"
#include "src/cache/file_primitives.h"
#include "src/transfer/body_to_file.h"
#include "src/transport/http_session.h"
#include "src/transport/http_status.h"
#include "src/transport/response_headers.h"

namespace quorvane {

namespace {

// A segment worker saw the shared stop request and leaves quietly.
struct WorkerStopped {};

void pollCancelOrStop(const SegmentCall& call) {
  call.cancel.poll();
  if (call.stopRequested.load()) throw WorkerStopped{};
}

// Streams the rest of the response body into the part file, which ends at `have`.
void receiveBody(const SegmentCall& call, HINTERNET request, HANDLE file, SegmentState& state, std::uint64_t have) {
  const std::uint64_t length = state.length();
  ResponseBody body(request);
  std::uint64_t received = have;
  const std::uint64_t written = appendBodyToFile(body, file, length - have, [&](std::uint64_t blockBytes) {
    received += blockBytes;
    state.received.exchange(received);
    pollCancelOrStop(call);
  });
  flushChecked(file);
  if (have + written != length) raiseError(FailureCategory::Network, ERROR_HANDLE_EOF, true);
}

void transferSegment(const SegmentCall& call, std::uint64_t index, SegmentState& state) {
  pollCancelOrStop(call);
  UniqueFileHandle file = openFileChecked(call.layout.pathOf(CacheFile::segmentParts[index]),
                                          GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_SHARE_READ);
  const std::uint64_t have = getFileSizeChecked(file.get());
  if (have > state.length()) raiseError(FailureCategory::Local, ERROR_INVALID_DATA);
  state.received.exchange(have);
  if (have == state.length()) return;

  HttpSession session;
  session.openForSegment(call.source);
  const std::uint64_t from = state.first + have;
  const DWORD status = session.sendClosedRange(from, state.last, call.validator);
  pollCancelOrStop(call);
  const ResponseVerdict verdict = classifyResponse(RequestKind::segment, status);
  if (verdict == ResponseVerdict::parallelUnavailable) throw ParallelUnavailable{};
  if (verdict != ResponseVerdict::accept) raiseResponseFailure(RequestKind::segment, status);
  checkRangedResponse(session.requestHandle(), from, state.last, call.source.expectedSize);
  // Bytes of another entity must never join these: the part file was started under the call's validator.
  if (sanitizeValidator(extractValidator(session.requestHandle())) != call.validator) throw ParallelUnavailable{};

  seekChecked(file.get(), have);
  receiveBody(call, session.requestHandle(), file.get(), state, have);
  session.close();
  file.reset();
}

}  // namespace

namespace SegmentWorker {

void run(const SegmentCall& call, std::uint64_t index, SegmentState& state) noexcept {
  // Every handle of transferSegment is closed by its owner before a handler below runs.
  try {
    transferSegment(call, index, state);
  } catch (const WorkerStopped&) {
    // Another worker or the coordinator ended the segment; it has its own outcome.
  } catch (const ParallelUnavailable&) {
    state.parallelUnavailable = true;
    call.stopRequested.exchange(true);
  } catch (const Failure& failure) {
    state.failure = failure;
    call.stopRequested.exchange(true);
  } catch (...) {
    state.failure = Failure{FailureCategory::Local, ERROR_UNHANDLED_EXCEPTION, false};
    call.stopRequested.exchange(true);
  }
  state.finished.store(true);
}

}  // namespace SegmentWorker

}  // namespace quorvane
