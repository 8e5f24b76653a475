// One request's exchange with the server: a libcurl easy handle in a multi handle of its own,
// driven by the thread that calls WinHTTP. libcurl pushes data through callbacks; the WinHTTP
// calls pull, so each call drives the transfer until what it waits for has arrived or its
// timeout has passed. Body bytes go from libcurl's buffer straight into the caller's buffer.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/winhttp/winhttp_objects.h"
#include "platform/posix/winhttp/winhttp_response.h"

namespace w32::winhttp {

class Transfer {
 public:
  using Clock = std::chrono::steady_clock;

  // headerLines: the additional request header lines, each "Name: value" without line end.
  Transfer(const Request& request, const std::vector<std::string>& headerLines);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Each returns 0 or the WinHTTP error code of the failure.
  DWORD send();             // until the connection (and TLS) is up and the request is on its way
  // Until the final response's headers are complete; within the receive timeout between lines
  // and the response timeout for the whole head, interim responses included.
  DWORD receiveResponse();
  // Until the buffer is full, the body has ended, the exchange has failed or the receive
  // timeout has passed without a byte; 0 bytes at the end of the body.
  DWORD read(void* buffer, DWORD size, DWORD& bytesRead);
  // What a read can take at once: waits only while nothing has arrived and the body goes on;
  // 0 at the end of the body. The count stays until that much has been read.
  DWORD queryAvailable(DWORD& available);

  bool headersComplete() const { return headersComplete_; }
  const ResponseHeaders& headers() const { return headers_; }

 private:
  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static size_t onBody(char* data, size_t size, size_t count, void* self);
  static int onConnected(void* self, char*, char*, int, int);

  void configure(const Request& request);
  // Drives the transfer until done() holds or it ends; fails with 12002 after timeoutMs
  // (0: no limit of its own) without any byte arriving.
  DWORD pump(const std::function<bool()>& done, long timeoutMs);
  void collectResult();
  // Moves up to size bytes of spill_ to out; returns how many.
  std::size_t takeSpill(char* out, std::size_t size);
  std::size_t spillLeft() const { return spill_.size() - spillRead_; }
  void resume();  // lifts a pause; libcurl hands the kept data to onBody at once
  DWORD failureCode() const;  // 0, or the WinHTTP code of the ended transfer's failure
  bool isFinalResponse() const;
  // The body's length by the first Content-Length field, as WinHTTP frames it; none for a
  // chunked body, a body that ends with the connection and a response that has none.
  void takeBodyLength();
  // Another Content-Length field of the head differs from the first one's value.
  bool lengthsDisagree(const std::string& first) const;
  // What of a callback's bytes belongs to the body; ends the exchange at the body's length.
  std::size_t withinBody(std::size_t length);

  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* requestHeaders_ = nullptr;
  std::string url_;
  bool followRedirects_ = true;
  bool headRequest_ = false;
  long receiveTimeoutMs_ = 0;
  long receiveResponseTimeoutMs_ = 0;

  // Set when the response head breaks WinHTTP's bounds; the transfer is aborted with it.
  DWORD headFailure_ = 0;
  std::optional<Clock::time_point> headDeadline_;  // from the first wait for the head
  unsigned interimResponses_ = 0;
  std::size_t headBytes_ = 0;  // of the response head being received
  std::optional<std::uint64_t> bodyLength_;
  std::uint64_t bodyBytes_ = 0;  // passed on so far
  bool bodyComplete_ = false;    // bodyBytes_ has reached bodyLength_

  ResponseHeaders headers_;
  bool connected_ = false;
  bool headersComplete_ = false;
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
  std::uint64_t bytesSeen_ = 0;  // header and body bytes: progress for the receive timeout

  // Where the body goes during a read; what did not fit waits in spill_ for the next read.
  char* target_ = nullptr;
  std::size_t targetSize_ = 0;
  std::size_t targetFilled_ = 0;
  std::vector<char> spill_;
  std::size_t spillRead_ = 0;
  bool paused_ = false;
  bool collecting_ = false;  // queryAvailable: everything goes to spill_, up to a bound
};

}  // namespace w32::winhttp
