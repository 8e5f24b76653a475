// The WinHTTP calls of the transport around one HTTPS GET: WinHttpSetTimeouts and
// WinHttpSetOption (WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT on session and request among them),
// and their refusals; WinHttpQueryHeaders as number and as text, with the
// two-call length protocol (ERROR_INSUFFICIENT_BUFFER and the size it asks for), a custom
// header and missing ones; WinHttpReadData to the end of the body and past it.
//
//   winhttp_calls_probe HOST PATH     (port 443; the Wine lane runs it against the test origin)
//
// Row format: id|ok or fail|the error|values. Exit 1 when the exchange itself cannot be made.
//
// Left out, with the reason:
// - WINHTTP_OPTION_DISABLE_GLOBAL_POOLING, which Wine 8 refuses (12009) where Windows takes it;
//   the POSIX platform's refusal of it is a test switch (W32_WINHTTP_REFUSE_ISOLATED_POOL);
// - a DWORD option given with a buffer of 2 bytes: Windows documents no answer; Wine 8 says 122,
//   the POSIX platform 87.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/conformance/internet_handles.h"
#include "tests/conformance/probe_output.h"

namespace {

std::string outcome(bool ok) { return ok ? "ok" : "fail|" + probe::number(GetLastError()); }

bool setDword(HINTERNET handle, DWORD option, DWORD value) {
  return WinHttpSetOption(handle, option, &value, sizeof value) != FALSE;
}

// Text lengths are bytes of WCHAR, whose size differs between the builds (2 on Windows, that of
// wchar_t on Linux): printed as code units, with any odd rest.
std::string units(DWORD bytes) {
  char text[48];
  unsigned long whole = static_cast<unsigned long>(bytes / sizeof(WCHAR));
  unsigned long rest = static_cast<unsigned long>(bytes % sizeof(WCHAR));
  if (rest == 0) {
    std::snprintf(text, sizeof text, "units=%lu", whole);
  } else {
    std::snprintf(text, sizeof text, "units=%lu+%lubytes", whole, rest);
  }
  return text;
}

void queryText(HINTERNET request, const char* id, DWORD infoLevel, const WCHAR* name = WINHTTP_HEADER_NAME_BY_INDEX) {
  DWORD needed = 0;
  SetLastError(0);
  bool ok = WinHttpQueryHeaders(request, infoLevel, name, nullptr, &needed, WINHTTP_NO_HEADER_INDEX);
  probe::Row(std::string(id).append("-length").c_str()).field(outcome(ok)).field(units(needed));
  if (ok || GetLastError() != ERROR_INSUFFICIENT_BUFFER) return;

  std::vector<WCHAR> buffer(needed / sizeof(WCHAR) + 1, L'#');
  DWORD tooSmall = needed - static_cast<DWORD>(sizeof(WCHAR));
  ok = WinHttpQueryHeaders(request, infoLevel, name, buffer.data(), &tooSmall, WINHTTP_NO_HEADER_INDEX);
  probe::Row(std::string(id).append("-one-short").c_str()).field(outcome(ok)).field(units(tooSmall));

  DWORD exact = needed;
  ok = WinHttpQueryHeaders(request, infoLevel, name, buffer.data(), &exact, WINHTTP_NO_HEADER_INDEX);
  probe::Row(std::string(id).append("-exact").c_str())
      .field(outcome(ok))
      .field(units(exact))
      .field(ok ? probe::printable(buffer.data(), exact / sizeof(WCHAR)) : "-")
      .field(ok && buffer[exact / sizeof(WCHAR)] == L'\0' ? "terminated" : "unterminated");
}

void queryNumber(HINTERNET request, const char* id, DWORD infoLevel) {
  DWORD value = 0;
  DWORD size = sizeof value;
  SetLastError(0);
  bool ok = WinHttpQueryHeaders(request, infoLevel | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &value,
                                &size, WINHTTP_NO_HEADER_INDEX);
  probe::Row(id).field(outcome(ok)).field(probe::number(value)).field("bytes=" + probe::number(size));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  probe::InternetHandles h;
  h.session = WinHttpOpen(L"Quorvane-Probe/1", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  probe::Row("open").field(outcome(h.session != nullptr));
  if (!h.session) return 1;

  probe::Row("timeouts").field(outcome(WinHttpSetTimeouts(h.session, 5000, 10000, 10000, 5000)));
  probe::Row("timeouts-infinite").field(outcome(WinHttpSetTimeouts(h.session, -1, -1, -1, -1)));
  probe::Row("timeouts-below-minus-one").field(outcome(WinHttpSetTimeouts(h.session, 5000, -2, 10000, 5000)));
  probe::Row("timeouts-again").field(outcome(WinHttpSetTimeouts(h.session, 5000, 10000, 10000, 5000)));
  probe::Row("secure-protocols-tls12")
      .field(outcome(setDword(h.session, WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2)));
  probe::Row("receive-response-timeout-on-session")
      .field(outcome(setDword(h.session, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, 10000)));
  probe::Row("disable-feature-on-session")
      .field(outcome(setDword(h.session, WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_REDIRECTS)));

  h.connection = WinHttpConnect(h.session, argv[1], INTERNET_DEFAULT_HTTPS_PORT, 0);
  probe::Row("connect").field(outcome(h.connection != nullptr));
  if (!h.connection) return 1;
  h.request = WinHttpOpenRequest(h.connection, L"GET", argv[2], nullptr, WINHTTP_NO_REFERER,
                                 WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
  probe::Row("open-request").field(outcome(h.request != nullptr));
  if (!h.request) return 1;
  probe::Row("disable-redirects")
      .field(outcome(setDword(h.request, WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_REDIRECTS)));
  probe::Row("receive-response-timeout-on-request")
      .field(outcome(setDword(h.request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, 10000)));
  probe::Row("timeouts-on-request").field(outcome(WinHttpSetTimeouts(h.request, 5000, 10000, 10000, 5000)));

  const WCHAR headers[] = L"Accept-Encoding: identity\r\nCache-Control: no-cache\r\n";
  bool sent = WinHttpSendRequest(h.request, headers, static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
  probe::Row("send").field(outcome(sent));
  bool received = sent && WinHttpReceiveResponse(h.request, nullptr);
  probe::Row("receive").field(outcome(received));
  if (!received) return 1;

  queryNumber(h.request, "status-number", WINHTTP_QUERY_STATUS_CODE);
  queryNumber(h.request, "content-length-number", WINHTTP_QUERY_CONTENT_LENGTH);
  queryNumber(h.request, "content-range-number-missing", WINHTTP_QUERY_CONTENT_RANGE);
  queryText(h.request, "content-length", WINHTTP_QUERY_CONTENT_LENGTH);
  queryText(h.request, "etag", WINHTTP_QUERY_ETAG);
  queryText(h.request, "last-modified", WINHTTP_QUERY_LAST_MODIFIED);
  queryText(h.request, "custom-etag", WINHTTP_QUERY_CUSTOM, L"ETag");
  queryText(h.request, "content-range-missing", WINHTTP_QUERY_CONTENT_RANGE);
  queryText(h.request, "content-encoding-missing", WINHTTP_QUERY_CONTENT_ENCODING);
  queryText(h.request, "custom-missing", WINHTTP_QUERY_CUSTOM, L"X-Not-There");

  std::vector<BYTE> block(65536);
  unsigned long long total = 0;
  DWORD got = 0;
  bool ok = true;
  int reads = 0;
  do {
    got = 0;
    ok = WinHttpReadData(h.request, block.data(), static_cast<DWORD>(block.size()), &got);
    total += got;
    ++reads;
  } while (ok && got > 0 && reads < 100000);
  probe::Row("read-to-the-end").field(outcome(ok)).field("bytes=" + probe::number(total));
  got = 99;
  probe::Row("read-past-the-end").field(outcome(WinHttpReadData(h.request, block.data(), 16, &got))).field(
      "bytes=" + probe::number(got));
  return 0;
}
