// main() for the Linux build: converts the UTF-8 argument vector into UTF-16 strings and calls
// the product's wmain(), as the C runtime does on Windows with -municode. Closed standard
// descriptors are filled first (standard_descriptors.h); test runs may ask for the handle check
// at exit (handle_check.h).
#include <csignal>
#include <string>
#include <vector>

#include "platform/posix/kernel/handle_check.h"
#include "platform/posix/kernel/w32_base.h"
#include "platform/posix/kernel/wide_text.h"
#include "platform/posix/process/standard_descriptors.h"

int main(int argc, char** argv) {
  w32::ensureStandardDescriptors();
  w32::installHandleCheck();
  // A write to a pipe whose reader has gone fails on Windows; here it would end the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::wstring> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(w32::fromUtf8(argv[i]));
  std::vector<wchar_t*> pointers;
  for (std::wstring& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return wmain(argc, pointers.data());
}
