// One GET of the payload URL on a WinHTTP session of its own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32.h"
#include "src/base/unique_owner.h"
#include "src/transport/entity_validator.h"

class HttpSession {
 public:
  HttpSession() = default;
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Opens session, connection and request. Raises Failure, or ParallelUnavailable when
  // isolatedPool is asked for and WinHTTP cannot give the session a pool of its own.
  // isolatedPool is the segmented engine's opening: only there does a failure to set the
  // timeouts raise; the single-stream engine goes on with WinHTTP's defaults.
  void open(bool isolatedPool);

  // Send the request with one of the two header forms and return the HTTP status.
  DWORD sendClosedRange(std::uint64_t first, std::uint64_t last, const EntityValidator& validator);
  DWORD sendFromOffset(std::uint64_t offset, const EntityValidator& validator);

  HINTERNET requestHandle() const { return requestHandle_.get(); }

  // Closes request, connection and session, in that order.
  void close();

 private:
  // Sends the request with this additional header block and returns the status.
  DWORD send(const std::wstring& headers);

  // Declared in reverse closing order, so that destruction closes the request first.
  UniqueInternetHandle sessionHandle_;
  UniqueInternetHandle connectionHandle_;
  UniqueInternetHandle requestHandle_;
};

// Raises Failure (3, 100000 + status), retryable for 408, 429 and 500 and above.
[[noreturn]] void failForStatus(DWORD status);
