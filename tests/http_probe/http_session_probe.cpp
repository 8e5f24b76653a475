// Runs one HttpSession exchange against the download URL and prints what the product's
// transport code made of it, one "key value" line per step, for the end-to-end tests.
//
//   http_session_probe [--isolated] (--closed FIRST LAST | --offset OFFSET) [--validator TEXT]
//                      [--check] [--extract] [--fail-for-status] [--body-out PATH] [--read-size N]
//                      [--repeat N] [--threads N]
//
// Lines: "status N", "check ok", "validator <text>", "body N", "open-handles N";
// a Failure ends the run with "failure CATEGORY CODE RETRYABLE", ParallelUnavailable with
// "parallel-unavailable". --repeat runs the exchange N times one after another, each on a new
// session; --threads splits a closed range into N parts fetched at once, one session per
// thread, each part's lines prefixed with "part I ".
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"
#include "src/base/failure.h"
#include "src/payload/download_source.h"
#include "src/transport/entity_validator.h"
#include "src/transport/http_session.h"
#include "src/transport/http_status.h"
#include "src/transport/response_headers.h"

using namespace quorvane;

namespace {

struct Options {
  bool isolated = false;
  bool closed = false;
  std::uint64_t first = 0, last = 0, offset = 0;
  std::string validator;
  bool check = false, extract = false, failForStatus = false, queryProtocol = false;
  std::string bodyOut;
  DWORD readSize = 65536;
  int repeat = 1;
  int threads = 0;
};

std::string narrow(const wchar_t* text) {
  std::string out;
  for (; *text != L'\0'; ++text) out.push_back(static_cast<char>(*text));  // arguments are ASCII here
  return out;
}

bool parseOptions(int argc, wchar_t** argv, Options& options) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));
  bool haveRequest = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (a == "--isolated") {
      options.isolated = true;
    } else if (a == "--closed") {
      options.closed = haveRequest = true;
      options.first = std::strtoull(next().c_str(), nullptr, 10);
      options.last = std::strtoull(next().c_str(), nullptr, 10);
    } else if (a == "--offset") {
      haveRequest = true;
      options.offset = std::strtoull(next().c_str(), nullptr, 10);
    } else if (a == "--validator") {
      options.validator = next();
    } else if (a == "--check") {
      options.check = true;
    } else if (a == "--query-protocol") {
      options.queryProtocol = true;
    } else if (a == "--extract") {
      options.extract = true;
    } else if (a == "--fail-for-status") {
      options.failForStatus = true;
    } else if (a == "--body-out") {
      options.bodyOut = next();
    } else if (a == "--repeat") {
      options.repeat = std::atoi(next().c_str());
    } else if (a == "--threads") {
      options.threads = std::atoi(next().c_str());
    } else if (a == "--read-size") {
      options.readSize = static_cast<DWORD>(std::strtoul(next().c_str(), nullptr, 10));
    } else {
      return false;
    }
  }
  return haveRequest;
}

// Where body bytes go: a file as they arrive, or a string to be joined with other parts.
struct BodySink {
  std::FILE* file = nullptr;
  std::string bytes;
  std::uint64_t total = 0;
  void put(const char* data, std::size_t size) {
    if (file != nullptr) {
      std::fwrite(data, 1, size, file);
    } else {
      bytes.append(data, size);
    }
    total += size;
  }
};

// Reads the body to its end; raises Failure (3, error) when a read fails.
void readBody(HINTERNET request, DWORD readSize, BodySink& body) {
  std::vector<char> buffer(readSize);
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(request, buffer.data(), readSize, &got)) {
      raiseLastError(FailureCategory::Network, true);
    }
    if (got == 0) return;
    body.put(buffer.data(), got);
  }
}

// WinHttpQueryHeaders' own answers for a header: "query LEVEL OK ERROR LENGTH" for a size
// query, then for a call with exactly the reported length, then one with a byte too few.
void queryProtocol(HINTERNET request, DWORD level, const std::function<void(const std::string&)>& line) {
  auto report = [&](DWORD bytes, bool withBuffer) {
    std::vector<WCHAR> buffer(bytes / sizeof(WCHAR) + 1, L'\0');
    DWORD length = bytes;
    BOOL ok = WinHttpQueryHeaders(request, level, WINHTTP_HEADER_NAME_BY_INDEX, withBuffer ? buffer.data() : nullptr,
                                  &length, WINHTTP_NO_HEADER_INDEX);
    DWORD error = ok ? 0 : GetLastError();
    line("query " + std::to_string(level) + " " + std::to_string(ok) + " " + std::to_string(error) + " " +
         std::to_string(length));
    return length;
  };
  DWORD needed = report(0, false);
  if (needed == 0) return;
  report(needed, true);
  report(needed - 1, true);
}

// One exchange; its lines go to `out` so that threads can print theirs whole.
void exchange(const Options& options, std::uint64_t first, std::uint64_t last, std::string& out, BodySink& body) {
  auto line = [&out](const std::string& text) { out += text + "\n"; };
  try {
    HttpSession session;
    if (options.isolated) {
      session.openForSegment(downloadSource());
    } else {
      session.openForSingleStream(downloadSource());
    }
    DWORD status = options.closed ? session.sendClosedRange(first, last, options.validator)
                                  : session.sendFromOffset(options.offset, options.validator);
    line("status " + std::to_string(status));
    if (options.check) {
      checkRangedResponse(session.requestHandle(), first, last, downloadSource().expectedSize);
      line("check ok");
    }
    if (options.queryProtocol) {
      for (DWORD level : {WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_QUERY_CONTENT_ENCODING}) {
        queryProtocol(session.requestHandle(), level, line);
      }
      DWORD number = 0, length = 2;
      BOOL ok = WinHttpQueryHeaders(session.requestHandle(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                    WINHTTP_HEADER_NAME_BY_INDEX, &number, &length, WINHTTP_NO_HEADER_INDEX);
      line("query-number " + std::to_string(ok) + " " + std::to_string(ok ? 0 : GetLastError()) + " " +
           std::to_string(length));
    }
    if (options.extract) line("validator " + extractValidator(session.requestHandle()));
    if (options.failForStatus) failForStatus(status);
    if (!options.bodyOut.empty()) {
      readBody(session.requestHandle(), options.readSize, body);
      line("body " + std::to_string(body.total));
    }
  } catch (const Failure& failure) {
    line("failure " + std::to_string(static_cast<int>(failure.category)) + " " + std::to_string(failure.code) + " " +
         (failure.retryable ? "1" : "0"));
  } catch (const ParallelUnavailable&) {
    line("parallel-unavailable");
  }
}

std::FILE* openOut(const std::string& path) { return path.empty() ? nullptr : std::fopen(path.c_str(), "wb"); }

void runParts(const Options& options) {
  const std::uint64_t span = options.last - options.first + 1;
  std::vector<std::string> outs(options.threads);
  std::vector<BodySink> bodies(options.threads);
  std::vector<std::thread> workers;
  for (int i = 0; i < options.threads; ++i) {
    std::uint64_t first = options.first + span * i / options.threads;
    std::uint64_t last = options.first + span * (i + 1) / options.threads - 1;
    workers.emplace_back([&, i, first, last] { exchange(options, first, last, outs[i], bodies[i]); });
  }
  std::string whole;
  for (int i = 0; i < options.threads; ++i) {
    workers[i].join();
    std::size_t at = 0;
    for (std::size_t end; (end = outs[i].find('\n', at)) != std::string::npos; at = end + 1) {
      std::printf("part %d %s\n", i, outs[i].substr(at, end - at).c_str());
    }
    whole += bodies[i].bytes;
  }
  if (std::FILE* file = openOut(options.bodyOut)) {
    std::fwrite(whole.data(), 1, whole.size(), file);
    std::fclose(file);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) {
    std::fputs("usage: http_session_probe [--isolated] (--closed FIRST LAST | --offset OFFSET) ...\n", stderr);
    return 2;
  }
  if (options.threads > 0) {
    runParts(options);
  } else {
    for (int i = 0; i < options.repeat; ++i) {
      std::string out;
      BodySink body;
      body.file = openOut(options.bodyOut);
      exchange(options, options.first, options.last, out, body);
      if (body.file != nullptr) std::fclose(body.file);
      std::fputs(out.c_str(), stdout);
    }
  }
  std::printf("open-handles %zu\n", w32::openInternetHandleCount());
  std::fflush(stdout);
  return 0;
}
