// Entry point: prepares the process, runs the mode that the command line names and turns its
// outcome into the exit code.
#include "platform/win32.h"
#include "src/base/failure.h"
#include "src/payload/download_source.h"
#include "src/run/cleanup.h"
#include "src/run/command_line.h"
#include "src/run/run_driver.h"
#include "src/run/validate_url.h"

namespace quorvane {

namespace {

constexpr int exitUnexpected = ExitCode::local;
constexpr UINT utf8CodePage = 65001;

// The program runs elevated from a folder that others may write to: libraries loaded from here
// on, WINHTTP.dll and bcrypt.dll among them (imported late, on first use), come from the system
// directory only.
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
      RunDriver::runDownload(commandLine.options, downloadSource());
      break;
  }
}

}  // namespace

}  // namespace quorvane

int wmain(int argc, wchar_t** argv) {
  quorvane::prepareProcess();
  try {
    quorvane::runMode(argc, argv);
    return quorvane::ExitCode::success;
  } catch (const quorvane::Failure& failure) {
    return static_cast<int>(failure.category);
  } catch (...) {
    return quorvane::exitUnexpected;
  }
}
