// Runs one HttpSession exchange against the download URL and prints what the product's
// transport code made of it, one "key value" line per step, for the end-to-end tests.
//
//   http_session_probe [--isolated] (--closed FIRST LAST | --offset OFFSET) [--validator TEXT]
//                      [--check] [--extract] [--fail-for-status] [--body-out PATH] [--read-size N]
//
// Lines: "status N", "check ok", "validator <text>", "body N", "closed-handles N";
// a Failure ends the run with "failure CATEGORY CODE RETRYABLE", ParallelUnavailable with
// "parallel-unavailable".
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "src/run/failure.h"
#include "src/transport/entity_validator.h"
#include "src/transport/http_session.h"
#include "src/transport/response_headers.h"

namespace {

struct Options {
  bool isolated = false;
  bool closed = false;
  std::uint64_t first = 0, last = 0, offset = 0;
  std::string validator;
  bool check = false, extract = false, failForStatus = false;
  std::string bodyOut;
  DWORD readSize = 65536;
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
    } else if (a == "--extract") {
      options.extract = true;
    } else if (a == "--fail-for-status") {
      options.failForStatus = true;
    } else if (a == "--body-out") {
      options.bodyOut = next();
    } else if (a == "--read-size") {
      options.readSize = static_cast<DWORD>(std::strtoul(next().c_str(), nullptr, 10));
    } else {
      return false;
    }
  }
  return haveRequest;
}

// Reads the body to its end; raises Failure (3, error) when a read fails.
std::uint64_t readBody(HINTERNET request, DWORD readSize, std::FILE* out) {
  std::vector<char> buffer(readSize);
  std::uint64_t total = 0;
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(request, buffer.data(), readSize, &got)) {
      raiseFailure(FailureCategory::Network, static_cast<std::int32_t>(GetLastError()), true);
    }
    if (got == 0) return total;
    if (out != nullptr) std::fwrite(buffer.data(), 1, got, out);
    total += got;
  }
}

void exchange(const Options& options) {
  HttpSession session;
  session.open(options.isolated);
  DWORD status = options.closed ? session.sendClosedRange(options.first, options.last, options.validator)
                                : session.sendFromOffset(options.offset, options.validator);
  std::printf("status %lu\n", static_cast<unsigned long>(status));
  if (options.check) {
    checkRangedResponse(session.requestHandle(), options.first, options.last);
    std::printf("check ok\n");
  }
  if (options.extract) std::printf("validator %s\n", extractValidator(session.requestHandle()).c_str());
  if (options.failForStatus) failForStatus(status);
  if (!options.bodyOut.empty()) {
    std::FILE* out = std::fopen(options.bodyOut.c_str(), "wb");
    std::uint64_t bytes = readBody(session.requestHandle(), options.readSize, out);
    if (out != nullptr) std::fclose(out);
    std::printf("body %llu\n", static_cast<unsigned long long>(bytes));
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) {
    std::fputs("usage: http_session_probe [--isolated] (--closed FIRST LAST | --offset OFFSET) ...\n", stderr);
    return 2;
  }
  try {
    exchange(options);
  } catch (const Failure& failure) {
    std::printf("failure %d %d %d\n", static_cast<int>(failure.category), failure.code, failure.retryable ? 1 : 0);
  } catch (const ParallelUnavailable&) {
    std::printf("parallel-unavailable\n");
  }
  std::printf("open-handles %zu\n", w32::openInternetHandleCount());
  std::fflush(stdout);
  return 0;
}
