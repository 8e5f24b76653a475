// Entry point: prepares the process, runs the mode that the command line names and turns its
// outcome into the exit code.
#include "platform/win32.h"
#include "src/run/cleanup.h"
#include "src/run/command_line.h"
#include "src/run/failure.h"
#include "src/run/run_driver.h"
#include "src/run/validate_url.h"

namespace {

constexpr int exitSuccess = 0;
constexpr int exitUnexpected = static_cast<int>(FailureCategory::Local);
constexpr UINT utf8CodePage = 65001;

void prepareProcess() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetConsoleOutputCP(utf8CodePage);
}

void runMode(int argc, const wchar_t* const* argv) {
  CommandLine commandLine = parseCommandLine(argc, argv);
  switch (commandLine.mode) {
    case RunMode::ValidateUrl:
      runValidateUrl(commandLine.argument);
      break;
    case RunMode::Cleanup:
      runCleanup(commandLine.argument);
      break;
    case RunMode::Download:
      RunDriver::runDownload(commandLine.options);
      break;
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  prepareProcess();
  try {
    runMode(argc, argv);
    return exitSuccess;
  } catch (const Failure& failure) {
    return static_cast<int>(failure.category);
  } catch (...) {
    return exitUnexpected;
  }
}
