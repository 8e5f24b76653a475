// WinHttpOpen, WinHttpSetTimeouts, WinHttpSetOption, WinHttpConnect and WinHttpOpenRequest:
// the handles and their settings. No network traffic happens here.
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>

#include "platform/posix/kernel/wide_text.h"
#include "platform/posix/winhttp/winhttp_objects.h"

namespace w32::winhttp {

namespace {

constexpr DWORD knownSecureProtocols = WINHTTP_FLAG_SECURE_PROTOCOL_SSL2 | WINHTTP_FLAG_SECURE_PROTOCOL_SSL3 |
                                       WINHTTP_FLAG_SECURE_PROTOCOL_TLS1 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1 |
                                       WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;

std::string narrow(LPCWSTR text) { return text == nullptr ? std::string() : toUtf8(text); }

// The platform switch that makes this machine's WinHTTP behave like one without per-session pools.
bool isolatedPoolRefused() {
  const char* value = std::getenv("W32_WINHTTP_REFUSE_ISOLATED_POOL");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// The platform switch that makes WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT fail on every handle, for
// the product's answer to a session whose head bound cannot be set.
bool headTimeoutRefused() {
  const char* value = std::getenv("W32_WINHTTP_REFUSE_HEAD_TIMEOUT");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// WinHTTP takes -1 (and 0) as "no limit"; anything below -1 is invalid.
bool toTimeout(int value, long& out) {
  if (value < -1) return false;
  out = value <= 0 ? 0 : value;
  return true;
}

bool readDwordOption(LPVOID buffer, DWORD length, DWORD& value) {
  if (buffer == nullptr || length != sizeof(DWORD)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::memcpy(&value, buffer, sizeof(DWORD));
  return true;
}

// The handle behind an option, whichever type it is, with its type.
std::shared_ptr<InternetObject> lookupAny(HINTERNET handle) {
  for (HandleType type : {HandleType::Session, HandleType::Request, HandleType::Connection}) {
    if (auto object = lookupHandle(handle, type)) return object;
    if (GetLastError() == ERROR_INVALID_HANDLE) return nullptr;
  }
  return nullptr;
}

BOOL setSessionOption(Session& session, DWORD option, DWORD value) {
  switch (option) {
    case WINHTTP_OPTION_SECURE_PROTOCOLS:
      if ((value & ~knownSecureProtocols) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      session.secureProtocols = value;
      return TRUE;
    case WINHTTP_OPTION_DISABLE_GLOBAL_POOLING:
      if (isolatedPoolRefused()) {
        SetLastError(ERROR_WINHTTP_INVALID_OPTION);
        return FALSE;
      }
      if (session.pool) {  // a request already took its pool
        SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        return FALSE;
      }
      session.isolatedPool = value != 0;
      return TRUE;
    default:
      SetLastError(ERROR_WINHTTP_INVALID_OPTION);
      return FALSE;
  }
}

BOOL setRequestOption(Request& request, DWORD option, DWORD value) {
  if (option != WINHTTP_OPTION_DISABLE_FEATURE) {
    SetLastError(ERROR_WINHTTP_INVALID_OPTION);
    return FALSE;
  }
  if (request.transfer) {
    SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    return FALSE;
  }
  if (value & WINHTTP_DISABLE_REDIRECTS) request.followRedirects = false;
  if (value & WINHTTP_DISABLE_KEEP_ALIVE) request.keepAlive = false;
  // The platform keeps no cookies and answers no authentication challenge, so those are off anyway.
  return TRUE;
}

std::string hostForUrl(const std::string& host) {
  return host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
}

}  // namespace

namespace {
struct PoolLocks {
  std::mutex byData[CURL_LOCK_DATA_LAST];
};
}  // namespace

ConnectionPool::ConnectionPool() : share_(curl_share_init()) {
  using Locks = PoolLocks;
  auto* locks = new Locks;
  curl_share_setopt(share_, CURLSHOPT_USERDATA, locks);
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Locks*>(user)->byData[data].lock();
  });
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* user) {
    static_cast<Locks*>(user)->byData[data].unlock();
  });
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  locks_ = locks;
}

ConnectionPool::~ConnectionPool() {
  curl_share_cleanup(share_);
  delete static_cast<PoolLocks*>(locks_);
}

std::shared_ptr<ConnectionPool> globalPool() {
  static auto* pool = new std::shared_ptr<ConnectionPool>(std::make_shared<ConnectionPool>());
  return *pool;
}

}  // namespace w32::winhttp

using namespace w32::winhttp;

HINTERNET WinHttpOpen(LPCWSTR agent, DWORD accessType, LPCWSTR proxyName, LPCWSTR proxyBypass, DWORD flags) {
  if (flags & WINHTTP_FLAG_ASYNC) {  // the platform offers the synchronous mode only
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (accessType != WINHTTP_ACCESS_TYPE_DEFAULT_PROXY && accessType != WINHTTP_ACCESS_TYPE_NO_PROXY &&
      accessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY && accessType != WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (accessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && (proxyName == nullptr || *proxyName == L'\0')) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ensureCurlInitialised();
  auto session = std::make_shared<Session>();
  session->userAgent = narrow(agent);
  session->accessType = accessType;
  session->proxyName = narrow(proxyName);
  session->proxyBypass = narrow(proxyBypass);
  return registerHandle(std::move(session));
}

BOOL WinHttpSetTimeouts(HINTERNET handle, int resolveTimeout, int connectTimeout, int sendTimeout,
                        int receiveTimeout) {
  Timeouts timeouts;  // receiveResponseMs is not one of these four and stays as it is
  if (!toTimeout(resolveTimeout, timeouts.resolveMs) || !toTimeout(connectTimeout, timeouts.connectMs) ||
      !toTimeout(sendTimeout, timeouts.sendMs) || !toTimeout(receiveTimeout, timeouts.receiveMs)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto object = lookupAny(handle);
  if (!object) return FALSE;
  auto apply = [&timeouts](Timeouts& target) {
    timeouts.receiveResponseMs = target.receiveResponseMs;
    target = timeouts;
    return TRUE;
  };
  switch (object->type()) {
    case HandleType::Session:
      return apply(static_cast<Session&>(*object).timeouts);
    case HandleType::Request:
      return apply(static_cast<Request&>(*object).timeouts);
    default:
      SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      return FALSE;
  }
}

BOOL WinHttpSetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD bufferLength) {
  auto object = lookupAny(handle);
  if (!object) return FALSE;
  DWORD value = 0;
  if (!readDwordOption(buffer, bufferLength, value)) return FALSE;
  switch (option) {
    case WINHTTP_OPTION_SECURE_PROTOCOLS:
    case WINHTTP_OPTION_DISABLE_GLOBAL_POOLING:
      if (object->type() != HandleType::Session) break;
      return setSessionOption(static_cast<Session&>(*object), option, value);
    case WINHTTP_OPTION_DISABLE_FEATURE:
      if (object->type() != HandleType::Request) break;
      return setRequestOption(static_cast<Request&>(*object), option, value);
    case WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT:
      // Session and request alike; a request takes its session's value when it is opened.
      if (object->type() == HandleType::Connection) break;
      if (headTimeoutRefused()) {
        SetLastError(ERROR_WINHTTP_INVALID_OPTION);
        return FALSE;
      }
      (object->type() == HandleType::Session ? static_cast<Session&>(*object).timeouts
                                             : static_cast<Request&>(*object).timeouts)
          .receiveResponseMs = value == static_cast<DWORD>(-1) ? 0 : static_cast<long>(value);
      return TRUE;
    default:
      SetLastError(ERROR_WINHTTP_INVALID_OPTION);
      return FALSE;
  }
  SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
  return FALSE;
}

HINTERNET WinHttpConnect(HINTERNET sessionHandle, LPCWSTR serverName, INTERNET_PORT serverPort, DWORD reserved) {
  auto session = lookupAs<Session>(sessionHandle, HandleType::Session);
  if (!session) return nullptr;
  if (serverName == nullptr || *serverName == L'\0' || reserved != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto connection = std::make_shared<Connection>();
  connection->session = std::move(session);
  connection->host = w32::toUtf8(serverName);
  connection->port = serverPort;
  return registerHandle(std::move(connection));
}

HINTERNET WinHttpOpenRequest(HINTERNET connectionHandle, LPCWSTR verb, LPCWSTR objectName, LPCWSTR version,
                             LPCWSTR referrer, LPCWSTR* acceptTypes, DWORD flags) {
  auto connection = lookupAs<Connection>(connectionHandle, HandleType::Connection);
  if (!connection) return nullptr;
  // The platform speaks HTTP/1.1 only and sends no Accept line, as the product never asks for one.
  if ((version != nullptr && std::wcscmp(version, L"HTTP/1.1") != 0) ||
      (acceptTypes != nullptr && acceptTypes[0] != nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Session& session = *connection->session;
  if (!session.pool) session.pool = session.isolatedPool ? std::make_shared<ConnectionPool>() : globalPool();

  bool secure = (flags & WINHTTP_FLAG_SECURE) != 0;
  INTERNET_PORT port = connection->port != INTERNET_DEFAULT_PORT
                           ? connection->port
                           : static_cast<INTERNET_PORT>(secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  std::string object = objectName == nullptr || *objectName == L'\0' ? "/" : w32::toUtf8(objectName);
  if (object.front() != '/') object.insert(object.begin(), '/');

  auto request = std::make_shared<Request>();
  request->verb = verb == nullptr || *verb == L'\0' ? "GET" : w32::toUtf8(verb);
  request->url = std::string(secure ? "https://" : "http://") + hostForUrl(connection->host) + ":" +
                 std::to_string(port) + object;
  request->referrer = narrow(referrer);
  request->timeouts = session.timeouts;
  request->connection = std::move(connection);
  return registerHandle(std::move(request));
}
