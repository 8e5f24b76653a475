// One GET of the payload URL on a WinHTTP session of its own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32.h"
#include "src/base/unique_owner.h"
#include "src/payload/download_source.h"
#include "src/transport/entity_validator.h"

namespace quorvane {

// Segmented transfer cannot be used for this download; the engine declines.
struct ParallelUnavailable {};

class HttpSession {
 public:
  HttpSession() = default;
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Each opens session, connection and request for the download URL of `source`, and raises Failure.
  // A session of the segmented engine: a connection pool of its own, or ParallelUnavailable when
  // WinHTTP cannot give it one; every timeout set, or Failure.
  void openForSegment(const DownloadSource& source);
  // A session of the single stream: WinHTTP's shared pool; a timeout that cannot be set stays at
  // WinHTTP's default.
  void openForSingleStream(const DownloadSource& source);

  // Send the request with one of the two header forms and return the HTTP status.
  DWORD sendClosedRange(std::uint64_t first, std::uint64_t last, const EntityValidator& validator);
  DWORD sendFromOffset(std::uint64_t offset, const EntityValidator& validator);

  HINTERNET requestHandle() const { return requestHandle_.get(); }

  // Closes request, connection and session, in that order.
  void close();

 private:
  enum class Opening { segment, singleStream };
  void open(Opening opening, const DownloadSource& source);

  // Sends the request with this additional header block and returns the status.
  DWORD send(const std::wstring& headers);

  // Declared in reverse closing order, so that destruction closes the request first.
  UniqueInternetHandle sessionHandle_;
  UniqueInternetHandle connectionHandle_;
  UniqueInternetHandle requestHandle_;
};

}  // namespace quorvane
