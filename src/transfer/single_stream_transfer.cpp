// The payload over one connection into "payload.part". A partial file is continued under the
// validator of the payload version it belongs to, with Range and If-Range, so the server sends
// either exactly the missing bytes (206) or the whole new payload (200).
#include "src/transfer/single_stream_transfer.h"

#include <algorithm>
#include <string>

#include "platform/win32.h"
#include "src/base/caller_contract.h"
#include "src/base/failure.h"
#include "src/cache/cache_layout.h"
#include "src/cache/file_primitives.h"
#include "src/payload/download_source.h"
#include "src/status/run_context.h"
#include "src/transfer/body_to_file.h"
#include "src/transport/entity_validator.h"
#include "src/transport/http_session.h"
#include "src/transport/http_status.h"
#include "src/transport/response_headers.h"
#include "src/transport/url_policy.h"

namespace quorvane {

namespace SingleStreamTransfer {
namespace {

// The partial file and its validator no longer belong together: the next attempt starts at 0.
void resetPartial(RunContext& run, HANDLE part) {
  truncateToEmpty(part);
  deleteFileChecked(run.layout.validatorFile);
  run.progress.countDiscarded();
}

// The last byte that a 206 to "bytes=offset-" delivers (offset above 0).
std::uint64_t acceptedRangeEnd(RunContext& run, HINTERNET request, std::uint64_t resumeOffset,
                               std::uint64_t payloadSize, const EntityValidator& stored,
                               const EntityValidator& received, HANDLE part) {
  std::uint64_t lastByte = 0;
  if (!parseContentRange(queryHeaderText(request, WINHTTP_QUERY_CONTENT_RANGE), resumeOffset,
                         payloadSize, lastByte)) {
    raiseError(FailureCategory::Network, FailureCode::badContentRange);
  }
  // An empty validator in the reply is not compared: the server has already judged If-Range.
  if (!received.empty() && received != stored) {
    resetPartial(run, part);
    raiseError(FailureCategory::Network, FailureCode::validatorChanged, true);
  }
  return lastByte;
}

// Appends the body at the file's position, which is the resume offset. Returns the bytes received.
std::uint64_t receiveBody(RunContext& run, HINTERNET request, HANDLE part, std::uint64_t resumeOffset,
                          std::uint64_t payloadSize, std::uint64_t bodyLength) {
  // Neither past the range nor past the payload's end.
  const std::uint64_t room = std::min(bodyLength, payloadSize - resumeOffset);
  ResponseBody body(request);
  return appendBodyToFile(body, part, room, [&](std::uint64_t blockBytes) {
    run.progress.addBytes(blockBytes);
    run.progress.reportStage(Stage::downloading);
    run.cancel.poll();
  });
}

}  // namespace

void run(RunContext& run, const DownloadSource& source) {
  const CacheLayout& layout = run.layout;

  run.cancel.poll();
  checkUrlPolicy(source.downloadUrl, source);

  // Declared before the file, so the file closes first and then the request, connection and session.
  HttpSession session;
  session.openForSingleStream(source);

  const EntityValidator stored = sanitizeValidator(readSmallFile(layout.validatorFile));
  UniqueFileHandle part =
      openFileChecked(layout.payloadPart, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_SHARE_READ);
  std::uint64_t resumeOffset = getFileSizeChecked(part.get());
  if (resumeOffset > source.expectedSize || stored.empty()) {
    truncateToEmpty(part.get());
    resumeOffset = 0;
  }

  run.progress.startTransferWindow(resumeOffset);
  run.progress.reportNow(Stage::connecting);

  const RequestKind kind = resumeOffset > 0 ? RequestKind::singleResumed : RequestKind::singleFromZero;
  const DWORD status = session.sendFromOffset(resumeOffset, stored);
  run.cancel.poll();
  HINTERNET request = session.requestHandle();

  const ResponseVerdict verdict = classifyResponse(kind, status);
  if (verdict == ResponseVerdict::discardPartial) resetPartial(run, part.get());
  if (verdict != ResponseVerdict::accept && verdict != ResponseVerdict::restartFromZero) {
    raiseResponseFailure(kind, status);
  }

  // The rest after the partial file, or the whole entity from byte 0.
  const bool rest = kind == RequestKind::singleResumed && verdict == ResponseVerdict::accept;
  const EntityValidator received = extractValidator(request);
  std::uint64_t bodyLength = source.expectedSize;
  if (rest) {
    const std::uint64_t lastByte =
        acceptedRangeEnd(run, request, resumeOffset, source.expectedSize, stored, received, part.get());
    bodyLength = lastByte - resumeOffset + 1;
  } else {
    truncateToEmpty(part.get());
    resumeOffset = 0;
    run.progress.restartTransferFromZero();
  }
  checkContentLength(request, bodyLength);
  checkContentEncoding(request);
  if (!rest) {
    // On disk before the first body byte, so an attempt that breaks off can be resumed. An
    // unusable validator is stored as none: one too long to read back would block every run.
    writeWholeFile(layout.validatorFile, sanitizeValidator(received));
  }
  seekChecked(part.get(), resumeOffset);

  run.progress.reportNow(Stage::downloading);
  const std::uint64_t bodyReceived =
      receiveBody(run, request, part.get(), resumeOffset, source.expectedSize, bodyLength);
  flushChecked(part.get());
  if (bodyReceived != bodyLength || resumeOffset + bodyReceived != source.expectedSize) {
    raiseError(FailureCategory::Network, ERROR_HANDLE_EOF, true);
  }
}

}  // namespace SingleStreamTransfer

}  // namespace quorvane
