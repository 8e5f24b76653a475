#include "src/transport/http_session.h"

#include <string>

#include "platform/win32.h"
#include "src/base/failure.h"
#include "src/transport/url_policy.h"

namespace quorvane {

namespace {

constexpr int resolveTimeoutMs = 5000;
constexpr int connectTimeoutMs = 10000;
constexpr int sendTimeoutMs = 10000;
constexpr int receiveTimeoutMs = 5000;
// The whole response head, interim responses included. WinHTTP's 90 s would let a server that
// trickles its head hold the synchronous call, and with it the cancel poll, for that long;
// with the receive timeout on top, a head bounded at 10 s ends within 15 s however it comes.
constexpr DWORD responseHeadTimeoutMs = 10000;

bool setDwordOption(HINTERNET handle, DWORD option, DWORD value) {
  return WinHttpSetOption(handle, option, &value, sizeof(value)) != FALSE;
}

// Validators are printable ASCII; each byte becomes one code unit.
std::wstring widenBytes(const std::string& bytes) {
  std::wstring text;
  text.reserve(bytes.size());
  for (unsigned char byte : bytes) text.push_back(static_cast<wchar_t>(byte));
  return text;
}

std::wstring fixedHeaderLines() { return L"Accept-Encoding: identity\r\nCache-Control: no-cache\r\n"; }

std::wstring ifRangeLine(const EntityValidator& validator) { return L"If-Range: " + widenBytes(validator) + L"\r\n"; }

}  // namespace

void HttpSession::openForSegment(const DownloadSource& source) { open(Opening::segment, source); }

void HttpSession::openForSingleStream(const DownloadSource& source) { open(Opening::singleStream, source); }

void HttpSession::open(Opening opening, const DownloadSource& source) {
  const bool isolatedPool = opening == Opening::segment;
  const bool timeoutsRequired = opening == Opening::segment;
  const UrlParts url = splitDownloadUrl(source);

  const std::wstring userAgent = L"Quorvane-Setup/" + source.releaseVersion;
  sessionHandle_.reset(WinHttpOpen(userAgent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, 0));
  if (!sessionHandle_.valid()) raiseLastError(FailureCategory::Network, true);

  if (!WinHttpSetTimeouts(sessionHandle_.get(), resolveTimeoutMs, connectTimeoutMs, sendTimeoutMs,
                          receiveTimeoutMs) &&
      timeoutsRequired) {
    raiseLastError(FailureCategory::Network);
  }

  if (!setDwordOption(sessionHandle_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2)) {
    raiseLastError(FailureCategory::Network);
  }

  if (isolatedPool && !setDwordOption(sessionHandle_.get(), WINHTTP_OPTION_DISABLE_GLOBAL_POOLING, 1)) {
    DWORD error = GetLastError();
    if (error == ERROR_WINHTTP_INVALID_OPTION || error == ERROR_INVALID_PARAMETER) throw ParallelUnavailable{};
    raiseSystemError(FailureCategory::Network, error);
  }

  // The head bound is one more timeout: after the pool, so that a session without a pool of its
  // own declines before anything else fails, and, like the others, not required by the single
  // stream.
  if (!setDwordOption(sessionHandle_.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, responseHeadTimeoutMs) &&
      timeoutsRequired) {
    raiseLastError(FailureCategory::Network);
  }

  connectionHandle_.reset(WinHttpConnect(sessionHandle_.get(), url.host.c_str(), url.port, 0));
  if (!connectionHandle_.valid()) raiseLastError(FailureCategory::Network, true);

  DWORD flags = url.scheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  requestHandle_.reset(WinHttpOpenRequest(connectionHandle_.get(), L"GET", url.objectName.c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!requestHandle_.valid()) raiseLastError(FailureCategory::Network, true);

  if (!setDwordOption(requestHandle_.get(), WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_REDIRECTS)) {
    raiseLastError(FailureCategory::Network);
  }
}

DWORD HttpSession::sendClosedRange(std::uint64_t first, std::uint64_t last, const EntityValidator& validator) {
  std::wstring headers = fixedHeaderLines() + L"Range: bytes=" + std::to_wstring(first) + L"-" +
                         std::to_wstring(last) + L"\r\n";
  if (!validator.empty()) headers += ifRangeLine(validator);
  return send(headers);
}

DWORD HttpSession::sendFromOffset(std::uint64_t offset, const EntityValidator& validator) {
  std::wstring headers = fixedHeaderLines();
  if (offset > 0) headers += L"Range: bytes=" + std::to_wstring(offset) + L"-\r\n" + ifRangeLine(validator);
  return send(headers);
}

DWORD HttpSession::send(const std::wstring& headers) {
  if (!WinHttpSendRequest(requestHandle_.get(), headers.c_str(), static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0,
                          0, 0) ||
      !WinHttpReceiveResponse(requestHandle_.get(), nullptr)) {
    raiseLastError(FailureCategory::Network, true);
  }
  DWORD status = 0;
  DWORD length = sizeof(status);
  if (!WinHttpQueryHeaders(requestHandle_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &length, WINHTTP_NO_HEADER_INDEX)) {
    raiseLastError(FailureCategory::Network);
  }
  return status;
}

void HttpSession::close() {
  requestHandle_.reset();
  connectionHandle_.reset();
  sessionHandle_.reset();
}

}  // namespace quorvane
