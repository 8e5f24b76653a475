#include "platform/posix/winhttp/winhttp_transfer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace w32::winhttp {

namespace {

using Clock = Transfer::Clock;

constexpr long receiveBufferBytes = 128 * 1024;
constexpr long maxRedirects = 10;  // WinHTTP's default limit
// WINHTTP_OPTION_MAX_HTTP_STATUS_CONTINUE: informational responses ignored before the final one.
constexpr unsigned maxInterimResponses = 10;
// WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE's default: a longer head is refused.
constexpr std::size_t maxResponseHeadBytes = 64 * 1024;
// What queryAvailable takes in at most before it pauses the transfer.
constexpr std::size_t availableBound = receiveBufferBytes;

bool isInterim(DWORD status) { return status >= 100 && status < 200 && status != 101; }

// W32_WINHTTP_CONNECT_TO: "host:port:connect-host:connect-port" entries separated by commas.
// It lets tests reach the fixed download host on a loopback port of their choosing, with the
// name still used for TLS and the Host line, as a machine's name resolution would.
curl_slist* connectToList() {
  static curl_slist* list = [] {
    curl_slist* entries = nullptr;
    const char* value = std::getenv("W32_WINHTTP_CONNECT_TO");
    std::string all = value == nullptr ? "" : value;
    std::size_t start = 0;
    while (start < all.size()) {
      std::size_t end = all.find(',', start);
      if (end == std::string::npos) end = all.size();
      if (end > start) entries = curl_slist_append(entries, all.substr(start, end - start).c_str());
      start = end + 1;
    }
    return entries;
  }();
  return list;
}

// libcurl's TLS version range for WinHTTP's protocol flags: from the lowest flag to the highest.
void applySecureProtocols(CURL* easy, DWORD protocols) {
  long lowest = CURL_SSLVERSION_TLSv1_2;
  long highest = CURL_SSLVERSION_MAX_TLSv1_2;
  if (protocols & WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3) {
    lowest = CURL_SSLVERSION_TLSv1_3;
    highest = CURL_SSLVERSION_MAX_TLSv1_3;
  }
  if (protocols & WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2) lowest = CURL_SSLVERSION_TLSv1_2;
  if (protocols & WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1) lowest = CURL_SSLVERSION_TLSv1_1;
  if (protocols & WINHTTP_FLAG_SECURE_PROTOCOL_TLS1) lowest = CURL_SSLVERSION_TLSv1_0;
  if ((protocols & (WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2)) == 0) {
    highest = (protocols & WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1) ? CURL_SSLVERSION_MAX_TLSv1_1
                                                                : CURL_SSLVERSION_MAX_TLSv1_0;
  }
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, lowest | highest);
}

void applyProxy(CURL* easy, const Session& session) {
  switch (session.accessType) {
    case WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY:
      break;  // libcurl reads https_proxy and no_proxy itself
    case WINHTTP_ACCESS_TYPE_NAMED_PROXY:
      curl_easy_setopt(easy, CURLOPT_PROXY, session.proxyName.c_str());
      if (!session.proxyBypass.empty()) curl_easy_setopt(easy, CURLOPT_NOPROXY, session.proxyBypass.c_str());
      break;
    default:
      curl_easy_setopt(easy, CURLOPT_PROXY, "");  // no proxy, whatever the environment says
      break;
  }
}

long connectPhaseTimeout(const Timeouts& timeouts) {
  if (timeouts.connectMs == 0) return 0;
  return timeouts.connectMs + timeouts.resolveMs;  // libcurl's connect timeout covers resolving too
}

}  // namespace

Transfer::Transfer(const Request& request, const std::vector<std::string>& headerLines)
    : easy_(curl_easy_init()), multi_(curl_multi_init()), url_(request.url),
      followRedirects_(request.followRedirects), receiveTimeoutMs_(request.timeouts.receiveMs),
      receiveResponseTimeoutMs_(request.timeouts.receiveResponseMs) {
  requestHeaders_ = curl_slist_append(requestHeaders_, "Accept:");  // WinHTTP sends no Accept of its own
  if (!request.referrer.empty()) {
    requestHeaders_ = curl_slist_append(requestHeaders_, ("Referer: " + request.referrer).c_str());
  }
  for (const std::string& line : headerLines) requestHeaders_ = curl_slist_append(requestHeaders_, line.c_str());
  configure(request);
}

Transfer::~Transfer() {
  if (multi_ != nullptr && easy_ != nullptr) curl_multi_remove_handle(multi_, easy_);
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  curl_slist_free_all(requestHeaders_);
}

void Transfer::configure(const Request& request) {
  const Session& session = *request.connection->session;
  CURL* e = easy_;
  curl_easy_setopt(e, CURLOPT_URL, url_.c_str());
  if (request.verb == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.verb == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    headRequest_ = true;
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
  }
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  if (!session.userAgent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, session.userAgent.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, requestHeaders_);
  // Bodies arrive as sent: no content decoding (chunked framing is still undone, as WinHTTP does).
  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, maxRedirects);
  // WinHTTP's default policy: never from HTTPS down to HTTP.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, url_.rfind("https:", 0) == 0 ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!request.keepAlive) curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  applyProxy(e, session);
  applySecureProtocols(e, session.secureProtocols);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);  // the trust store is installed below
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, installTrustAnchors);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connectPhaseTimeout(request.timeouts));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, receiveBufferBytes);
  if (curl_slist* connectTo = connectToList()) curl_easy_setopt(e, CURLOPT_CONNECT_TO, connectTo);
  curl_easy_setopt(e, CURLOPT_SHARE, session.pool->share());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, onConnected);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
}

size_t Transfer::onHeader(char* data, size_t size, size_t count, void* self) {
  auto& t = *static_cast<Transfer*>(self);
  std::size_t length = size * count;
  t.bytesSeen_ += length;
  // As in WinHTTP, the bound on the whole head is checked when data arrives; silence is the
  // receive timeout's to end.
  if (!t.headersComplete_ && t.headDeadline_ && Clock::now() >= *t.headDeadline_) {
    t.headFailure_ = ERROR_WINHTTP_TIMEOUT;
    return 0;  // aborts the transfer
  }
  t.headBytes_ += length;
  if (t.headBytes_ > maxResponseHeadBytes) {
    t.headFailure_ = ERROR_WINHTTP_HEADER_SIZE_OVERFLOW;
    return 0;
  }
  if (!t.headers_.addLine(std::string_view(data, length))) return length;
  t.headBytes_ = 0;  // each interim response's head counts on its own
  if (isInterim(t.headers_.status()) && ++t.interimResponses_ > maxInterimResponses) {
    // Past the number WinHTTP ignores, the exchange is not a response it can return.
    t.headFailure_ = ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    return 0;
  }
  if (t.isFinalResponse()) {
    t.headersComplete_ = true;
    t.takeBodyLength();
  }
  return length;
}

// libcurl frames by the last field: a later one that differs must not decide where the body ends.
void Transfer::takeBodyLength() {
  std::string value;
  if (headers_.hasField("Transfer-Encoding") || !headers_.field("Content-Length", 0, value)) return;
  if (lengthsDisagree(value)) {
    // Whichever length the body follows, the other framing leaves the connection at an unknown
    // point: like WinHTTP, never use it again. libcurl reads this when the transfer is done.
    curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L);
  }
  ULONGLONG length = 0;
  if (value.size() > 19 || !parseDecimal(value, length)) return;  // 19 digits cannot overflow
  bodyLength_ = length;
  bodyComplete_ = *bodyLength_ == 0;
}

bool Transfer::lengthsDisagree(const std::string& first) const {
  std::string other;
  for (DWORD index = 1; headers_.field("Content-Length", index, other); ++index) {
    if (other != first) return true;
  }
  return false;
}

std::size_t Transfer::withinBody(std::size_t length) {
  if (!bodyLength_) return length;
  const std::uint64_t left = *bodyLength_ - bodyBytes_;
  const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(length, left));
  bodyBytes_ += taken;
  bodyComplete_ = bodyBytes_ == *bodyLength_;
  return taken;
}

size_t Transfer::onBody(char* data, size_t size, size_t count, void* self) {
  auto& t = *static_cast<Transfer*>(self);
  std::size_t length = size * count;
  t.headersComplete_ = true;  // libcurl passes on the body of the final response only
  if (t.bodyComplete_) return length;  // past the body's length: no body
  const bool full = t.collecting_ ? t.spillLeft() >= availableBound
                                  : t.target_ == nullptr || t.targetFilled_ == t.targetSize_;
  if (full) {
    t.paused_ = true;  // libcurl keeps the data and hands it over again after the pause
    return CURL_WRITEFUNC_PAUSE;
  }
  t.bytesSeen_ += length;
  const std::size_t body = t.withinBody(length);
  std::size_t fits = t.collecting_ ? 0 : std::min(body, t.targetSize_ - t.targetFilled_);
  if (fits > 0) std::memcpy(t.target_ + t.targetFilled_, data, fits);
  t.targetFilled_ += fits;
  t.spill_.insert(t.spill_.end(), data + fits, data + body);
  return length;
}

int Transfer::onConnected(void* self, char*, char*, int, int) {
  static_cast<Transfer*>(self)->connected_ = true;
  return CURL_PREREQFUNC_OK;
}

bool Transfer::isFinalResponse() const {
  DWORD status = headers_.status();
  if (isInterim(status)) return false;
  bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  return !(followRedirects_ && redirect && headers_.hasField("Location"));
}

void Transfer::collectResult() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg == CURLMSG_DONE) {
      finished_ = true;
      result_ = message->data.result;
    }
  }
}

DWORD Transfer::failureCode() const {
  if (headFailure_ != 0) return headFailure_;
  if (bodyLength_ && bodyBytes_ == *bodyLength_) return 0;  // the body is whole, whatever came after it
  if (result_ == CURLE_OK) {
    // Ended by libcurl's framing before the length WinHTTP frames by: the body was cut short.
    const bool noBody = headRequest_ || headers_.status() == 204 || headers_.status() == 304;
    return bodyLength_ && !noBody ? ERROR_WINHTTP_CONNECTION_ERROR : 0;
  }
  // A proxy that refuses the tunnel (502 when it cannot reach the server) means the server
  // could not be reached, whatever libcurl's reading of the proxy's answer.
  long proxyStatus = 0;
  curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
  if (proxyStatus >= 300) return ERROR_WINHTTP_CANNOT_CONNECT;
  return errorFromCurl(result_);
}

DWORD Transfer::pump(const std::function<bool()>& done, long timeoutMs) {
  std::uint64_t seen = bytesSeen_;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (done()) return 0;
    if (finished_) return failureCode();
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) return ERROR_WINHTTP_INTERNAL_ERROR;
    collectResult();
    // Where libcurl frames the body as WinHTTP does, it has ended the transfer by now and the
    // connection can be used again; where it would read on, the exchange ends here.
    if (bodyComplete_) finished_ = true;
    if (done()) return 0;
    if (finished_) continue;
    long waitMs = 1000;
    if (timeoutMs > 0) {
      Clock::time_point now = Clock::now();
      if (bytesSeen_ != seen) {
        seen = bytesSeen_;
        deadline = now + std::chrono::milliseconds(timeoutMs);
      }
      if (now >= deadline) {
        finished_ = true;  // the exchange is over: the connection is dropped with the handle
        result_ = CURLE_OPERATION_TIMEDOUT;
        return ERROR_WINHTTP_TIMEOUT;
      }
      waitMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
    }
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::min(waitMs, 1000L)), nullptr);
  }
}

DWORD Transfer::send() {
  if (easy_ == nullptr || multi_ == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return ERROR_WINHTTP_INTERNAL_ERROR;
  // libcurl's connect timeout bounds this phase (resolving, connecting, a proxy tunnel, TLS).
  return pump([this] { return connected_ || headersComplete_; }, 0);
}

DWORD Transfer::receiveResponse() {
  if (receiveResponseTimeoutMs_ > 0 && !headDeadline_) {
    headDeadline_ = Clock::now() + std::chrono::milliseconds(receiveResponseTimeoutMs_);
  }
  DWORD error = pump([this] { return headersComplete_; }, receiveTimeoutMs_);
  if (error == 0 && !headersComplete_) return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
  return error;
}

std::size_t Transfer::takeSpill(char* out, std::size_t size) {
  if (spillRead_ == spill_.size()) return 0;  // nothing kept (and no storage to copy from)
  std::size_t n = std::min(size, spill_.size() - spillRead_);
  std::memcpy(out, spill_.data() + spillRead_, n);
  spillRead_ += n;
  if (spillRead_ == spill_.size()) {
    spill_.clear();
    spillRead_ = 0;
  }
  return n;
}

void Transfer::resume() {
  if (!paused_) return;
  paused_ = false;
  curl_easy_pause(easy_, CURLPAUSE_CONT);
}

DWORD Transfer::read(void* buffer, DWORD size, DWORD& bytesRead) {
  bytesRead = 0;
  if (size == 0) return 0;
  char* out = static_cast<char*>(buffer);
  const std::size_t fromSpill = takeSpill(out, size);
  if (fromSpill == size) {
    bytesRead = size;
    return 0;
  }
  target_ = out + fromSpill;
  targetSize_ = size - fromSpill;
  targetFilled_ = 0;
  resume();
  DWORD error = 0;
  if (targetFilled_ < targetSize_) error = pump([this] { return targetFilled_ == targetSize_; }, receiveTimeoutMs_);
  bytesRead = static_cast<DWORD>(fromSpill + targetFilled_);
  target_ = nullptr;
  targetSize_ = targetFilled_ = 0;
  return bytesRead > 0 ? 0 : error;  // a failure after some bytes shows at the next read
}

DWORD Transfer::queryAvailable(DWORD& available) {
  available = 0;
  if (spillLeft() == 0) {
    collecting_ = true;
    resume();
    DWORD error = pump([this] { return spillLeft() > 0; }, receiveTimeoutMs_);
    // Then what has arrived meanwhile, without waiting for more, so that reads stay large.
    if (error == 0 && !finished_ && !paused_) {
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) error = ERROR_WINHTTP_INTERNAL_ERROR;
      collectResult();
    }
    collecting_ = false;
    if (spillLeft() == 0) return error;
  }
  available = static_cast<DWORD>(spillLeft());
  return 0;
}

}  // namespace w32::winhttp
