#include "platform/posix/kernel/handle_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/posix/kernel/kernel_object.h"
#include "platform/posix/process/w32_process.h"
#include "platform/posix/winhttp/w32_winhttp.h"

namespace w32 {

namespace {

// What a download run may still hold when it ends: the lock file and the cancel event.
constexpr std::size_t allowedFiles = 1;
constexpr std::size_t allowedEvents = 1;

void describe(std::string& report, std::size_t open, std::size_t allowed, const char* kind) {
  if (open <= allowed) return;
  report += (report.empty() ? "" : ", ") + std::to_string(open) + " " + kind + " (" + std::to_string(allowed) +
            " allowed)";
}

// The standard handles belong to the process, not to the code that asked for them.
std::size_t openStandardHandles() {
  std::size_t open = 0;
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE && lookupObject(handle, ObjectKind::File) != nullptr) {
      ++open;
    }
  }
  return open;
}

void checkAtExit() {
  std::string report = handleLeakReport();
  if (report.empty()) return;
  std::fflush(nullptr);  // the program's own output stays complete
  std::fprintf(stderr, "%s: handles left open at exit: %s\n", handleCheckVariable, report.c_str());
  _exit(handleLeakExitCode);  // exit() may not be called again from an exit handler
}

}  // namespace

std::string handleLeakReport() {
  std::size_t standard = openStandardHandles();  // first: asking may open them
  std::size_t files = openHandleCount(ObjectKind::File) - standard;
  std::size_t events = openHandleCount(ObjectKind::Event);
  std::size_t kernel = openHandleCount() - standard;
  std::string report;
  describe(report, files, allowedFiles, "file handle(s)");
  describe(report, events, allowedEvents, "event handle(s)");
  describe(report, kernel - files - events, 0, "other kernel handle(s)");
  describe(report, openInternetHandleCount(), 0, "WinHTTP handle(s)");
  return report;
}

void installHandleCheck() {
  const char* value = std::getenv(handleCheckVariable);
  if (value != nullptr && std::strcmp(value, "1") == 0) std::atexit(checkAtExit);
}

}  // namespace w32
