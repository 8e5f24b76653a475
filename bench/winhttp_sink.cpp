// winhttp-sink SIZE STREAMS PATH: fetches https://localhost PATH through our WinHTTP in
// STREAMS closed ranges at once (each on a session with a pool of its own), reading 64 KiB at a
// time into one buffer and keeping nothing. It measures our WinHTTP without files or hashing.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"

namespace {

constexpr DWORD readBufferBytes = 65536;

// Both bounds are inclusive, as in an HTTP Range header. One thread writes each Range and wmain
// reads it only after the joins, so no lock is needed.
struct Range {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t received = 0;
  bool ok = false;
};

// Results travel back through range, since the thread that calls this drops the return value. Any
// failed step leaves ok false, while received still holds the bytes read up to then.
bool fetch(const std::wstring& path, Range& range) {
  HINTERNET session = WinHttpOpen(L"winhttp-sink", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) return false;
  DWORD one = 1, tls12 = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
  // In order, the limits in milliseconds for resolving the name, connecting, sending and
  // receiving.
  WinHttpSetTimeouts(session, 5000, 10000, 10000, 5000);
  WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &tls12, sizeof(tls12));
  WinHttpSetOption(session, WINHTTP_OPTION_DISABLE_GLOBAL_POOLING, &one, sizeof(one));
  HINTERNET connection = WinHttpConnect(session, L"localhost", 443, 0);
  HINTERNET request = connection == nullptr ? nullptr
                                            : WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr,
                                                                 WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                                 WINHTTP_FLAG_SECURE);
  std::wstring headers = L"Range: bytes=" + std::to_wstring(range.first) + L"-" + std::to_wstring(range.last) + L"\r\n";
  // A header length of -1 makes WinHTTP measure the NUL-terminated text itself.
  if (request != nullptr && WinHttpSendRequest(request, headers.c_str(), static_cast<DWORD>(-1), nullptr, 0, 0, 0) &&
      WinHttpReceiveResponse(request, nullptr)) {
    std::vector<char> buffer(readBufferBytes);
    for (;;) {
      DWORD got = 0;
      if (!WinHttpReadData(request, buffer.data(), readBufferBytes, &got)) break;
      // A successful read of zero bytes marks the end of the body, so only here can the total be
      // judged: the range 0-24999 must have brought 25000 bytes.
      if (got == 0) {
        range.ok = range.received == range.last - range.first + 1;
        break;
      }
      range.received += got;
    }
  }
  if (request != nullptr) WinHttpCloseHandle(request);
  if (connection != nullptr) WinHttpCloseHandle(connection);
  WinHttpCloseHandle(session);
  return range.ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fputs("usage: winhttp-sink SIZE STREAMS PATH\n", stderr);
    return 2;
  }
  const std::uint64_t size = std::wcstoull(argv[1], nullptr, 10);
  const std::uint64_t streams = std::wcstoull(argv[2], nullptr, 10);
  const std::wstring path = argv[3];
  // A zero stream count would divide by zero below, and a zero size would wrap the last byte
  // around.
  if (size == 0 || streams == 0 || streams > 16) return 2;
  std::vector<Range> ranges(streams);
  // Rounded up, so that the remainder is not lost: 10 bytes in 4 streams give a step of 3 and the
  // ranges 0-2, 3-5, 6-8 and 9-9, the last one cut at the size.
  const std::uint64_t step = (size + streams - 1) / streams;
  for (std::uint64_t i = 0; i < streams; ++i) {
    ranges[i].first = i * step;
    ranges[i].last = (i * step + step < size ? i * step + step : size) - 1;
  }
  std::vector<std::thread> threads;
  // Each thread keeps a reference to its element, which stays valid because ranges is not resized
  // after this.
  for (Range& range : ranges) threads.emplace_back([&path, &range] { fetch(path, range); });
  for (std::thread& thread : threads) thread.join();
  for (const Range& range : ranges) {
    if (!range.ok) {
      std::fprintf(stderr, "winhttp-sink: range %llu-%llu got %llu bytes\n",
                   static_cast<unsigned long long>(range.first), static_cast<unsigned long long>(range.last),
                   static_cast<unsigned long long>(range.received));
      return 1;
    }
  }
  return 0;
}
