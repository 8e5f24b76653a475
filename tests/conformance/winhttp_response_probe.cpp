// How WinHTTP takes response heads that stretch its rules: one GET per path, each on handles of
// its own, printing what WinHttpReceiveResponse answers, the Content-Length it reports and
// what reading the body with WinHttpQueryDataAvailable and WinHttpReadData gives.
//
//   winhttp_response_probe HOST PATH...     (port 443; the Wine lane serves each path a head of its own)
//
// Row format: path|receive ok or fail|the error|content-length|read ok or fail|the error|bytes.
// Exit 1 when a session cannot be opened.
#include <cwchar>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/conformance/internet_handles.h"
#include "tests/conformance/probe_output.h"

namespace {

std::string outcome(bool ok) { return ok ? "ok" : "fail|" + probe::number(GetLastError()); }

std::string contentLength(HINTERNET request) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &value, &size, WINHTTP_NO_HEADER_INDEX)) {
    return "length-" + outcome(false);
  }
  return "length=" + probe::number(value);
}

// Reads what has arrived, block by block, to the end of the body.
std::string readBody(HINTERNET request) {
  std::vector<BYTE> block(65536);
  unsigned long long total = 0;
  for (int reads = 0; reads < 100000; ++reads) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request, &available)) return outcome(false) + "|bytes=" + probe::number(total);
    if (available == 0) break;
    DWORD got = 0;
    DWORD want = available < block.size() ? available : static_cast<DWORD>(block.size());
    if (!WinHttpReadData(request, block.data(), want, &got)) return outcome(false) + "|bytes=" + probe::number(total);
    total += got;
  }
  return "ok|bytes=" + probe::number(total);
}

void getOnce(const wchar_t* host, const wchar_t* path) {
  probe::InternetHandles h;
  probe::Row row(probe::printable(path, std::wcslen(path)).c_str());
  h.session = WinHttpOpen(L"Quorvane-Probe/1", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  if (h.session) WinHttpSetTimeouts(h.session, 5000, 10000, 10000, 5000);
  if (h.session) h.connection = WinHttpConnect(h.session, host, INTERNET_DEFAULT_HTTPS_PORT, 0);
  if (h.connection) {
    h.request = WinHttpOpenRequest(h.connection, L"GET", path, nullptr, WINHTTP_NO_REFERER,
                                   WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
  }
  if (!h.request) {
    row.field("open-" + outcome(false));
    return;
  }
  bool received = WinHttpSendRequest(h.request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
                  WinHttpReceiveResponse(h.request, nullptr);
  row.field(outcome(received));
  if (!received) return;
  row.field(contentLength(h.request)).field(readBody(h.request));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  for (int i = 2; i < argc; ++i) getOnce(argv[1], argv[i]);
  return 0;
}
