// The objects behind WinHTTP handles: session, connection and request.
//
// A child keeps its parent alive, so closing the handles in any order is safe; the settings
// a request needs are copied down when it is opened.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "platform/posix/winhttp/w32_winhttp.h"

namespace w32::winhttp {

enum class HandleType { Session, Connection, Request };

// Timeouts in milliseconds; 0 means none (WinHTTP's infinite). receiveResponseMs is the bound
// on the whole response head (WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT), which
// WinHttpSetTimeouts leaves alone.
struct Timeouts {
  long resolveMs = 0;
  long connectMs = 60000;
  long sendMs = 30000;
  long receiveMs = 30000;
  long receiveResponseMs = 90000;
};

// A libcurl share object holding a connection cache (and DNS cache) for one pool.
class ConnectionPool {
 public:
  ConnectionPool();
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
  CURLSH* share() const { return share_; }

 private:
  CURLSH* share_;
  void* locks_;  // the mutexes behind the share's lock callbacks
};

// The pool that sessions use unless they disable global pooling.
std::shared_ptr<ConnectionPool> globalPool();

class InternetObject {
 public:
  explicit InternetObject(HandleType type) : type_(type) {}
  virtual ~InternetObject() = default;
  InternetObject(const InternetObject&) = delete;
  InternetObject& operator=(const InternetObject&) = delete;
  HandleType type() const { return type_; }

 private:
  HandleType type_;
};

struct Session : InternetObject {
  Session() : InternetObject(HandleType::Session) {}
  std::string userAgent;  // empty: no User-Agent line
  DWORD accessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
  std::string proxyName;
  std::string proxyBypass;
  Timeouts timeouts;
  DWORD secureProtocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  bool isolatedPool = false;              // WINHTTP_OPTION_DISABLE_GLOBAL_POOLING
  std::shared_ptr<ConnectionPool> pool;  // chosen when the first request is opened
};

struct Connection : InternetObject {
  Connection() : InternetObject(HandleType::Connection) {}
  std::shared_ptr<Session> session;
  std::string host;
  INTERNET_PORT port = INTERNET_DEFAULT_PORT;
};

class Transfer;

struct Request : InternetObject {
  Request();  // out of line, where Transfer is complete
  ~Request() override;
  std::shared_ptr<Connection> connection;
  std::string verb;
  std::string url;
  std::string referrer;
  Timeouts timeouts;
  bool followRedirects = true;
  bool keepAlive = true;
  std::unique_ptr<Transfer> transfer;  // from WinHttpSendRequest on
};

// Registers an object and returns its new handle.
HINTERNET registerHandle(std::shared_ptr<InternetObject> object);

// The object behind an open handle of this type; otherwise null with the last error set
// (ERROR_INVALID_HANDLE for an unknown handle, 12018 for another type).
std::shared_ptr<InternetObject> lookupHandle(HINTERNET handle, HandleType type);

template <typename T>
std::shared_ptr<T> lookupAs(HINTERNET handle, HandleType type) {
  return std::static_pointer_cast<T>(lookupHandle(handle, type));
}

// The WinHTTP error code for a libcurl result.
DWORD errorFromCurl(CURLcode code);

// Installs the trust anchors (system store plus SSL_CERT_FILE) on libcurl's TLS context.
CURLcode installTrustAnchors(CURL* easy, void* sslContext, void* unused);

// Called once before the first libcurl use.
void ensureCurlInitialised();

}  // namespace w32::winhttp
